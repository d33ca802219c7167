#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logs/handler.h"

namespace orvell::logs {

// A plain handler that writes one line per record to a stream (standard
// error by default): "YYYY/MM/DD HH:MM:SS LEVEL message key=value ...", the
// local date and time first, attribute values as JSON unless they are plain
// texts without blanks. It is the application's logger until the stored
// logger takes over at bootstrap.
class TextHandler final : public Handler, public std::enable_shared_from_this<TextHandler> {
 public:
  explicit TextHandler(std::FILE* out = stderr, int min_level = 0);

  bool Enabled(const Context& context, int level) const override;
  Result<void> Handle(const Context& context, Record record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) override;
  std::shared_ptr<Handler> WithGroup(std::string name) override;

  // The text of one record, without the date prefix and line break.
  static std::string FormatRecord(const Record& record);

 private:
  struct Sink {
    std::mutex mu;
    std::FILE* out;
  };
  // Attributes added with WithAttrs, each at the group depth it was added at.
  struct DepthAttr {
    size_t depth;
    Attr attr;
  };
  TextHandler(std::shared_ptr<Sink> sink, int min_level, std::vector<DepthAttr> attrs, std::vector<std::string> groups);

  std::shared_ptr<Sink> sink_;
  int min_level_;
  std::vector<DepthAttr> attrs_;
  std::vector<std::string> groups_;
};

}  // namespace orvell::logs
