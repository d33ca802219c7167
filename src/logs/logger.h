#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logs/handler.h"
#include "logs/level.h"
#include "tools/context.h"

namespace orvell::logs {

// The structured logger front end: a cheap handle on a shared handler.
// Logging never fails the caller; a handler's error is dropped.
//
//   logger.Info("Server started", {{"port", 8090}});
//   logger.With({{"component", "cron"}}).Warn("Job failed", {{"error", err}});
class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  void Debug(std::string_view message, std::vector<Attr> attrs = {}) const { Log(kLevelDebug, message, std::move(attrs)); }
  void Info(std::string_view message, std::vector<Attr> attrs = {}) const { Log(kLevelInfo, message, std::move(attrs)); }
  void Warn(std::string_view message, std::vector<Attr> attrs = {}) const { Log(kLevelWarn, message, std::move(attrs)); }
  void Error(std::string_view message, std::vector<Attr> attrs = {}) const { Log(kLevelError, message, std::move(attrs)); }
  void Log(int level, std::string_view message, std::vector<Attr> attrs = {}, const Context& context = {}) const;

  bool Enabled(int level, const Context& context = {}) const;

  // A logger whose records carry `attrs` as well.
  Logger With(std::vector<Attr> attrs) const;
  // A logger whose records' attributes are nested in the group `name`.
  Logger WithGroup(std::string name) const;

  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

}  // namespace orvell::logs
