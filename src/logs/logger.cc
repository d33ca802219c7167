/*
 * Forwards each call to a shared handler; With and WithGroup return new loggers around derived
 * handlers, and a logger with no handler does nothing.
 */
#include "logs/logger.h"

#include <chrono>

namespace orvell::logs {

void Logger::Log(int level, std::string_view message, std::vector<Attr> attrs, const Context& context) const {
  // Checking first means a disabled level costs no clock reading and no copy of the message.
  if (!handler_ || !handler_->Enabled(context, level)) return;
  Record record{std::chrono::system_clock::now(), level, std::string(message), std::move(attrs)};
  (void)handler_->Handle(context, std::move(record));
}

bool Logger::Enabled(int level, const Context& context) const { return handler_ && handler_->Enabled(context, level); }

Logger Logger::With(std::vector<Attr> attrs) const {
  if (!handler_) return *this;
  return Logger(handler_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
  if (!handler_) return *this;
  return Logger(handler_->WithGroup(std::move(name)));
}

}  // namespace orvell::logs
