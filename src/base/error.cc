/*
 * Builds errors from errno values and puts context in front of messages.
 */
#include "base/error.h"

#include "base/os_error.h"

namespace orvell {

Error Error::FromErrno(int code) { return Error(std::string(OsErrorText(code)), code); }

Error Error::Wrap(std::string_view context) const {
  std::string wrapped;
  wrapped.reserve(context.size() + 2 + message_.size());
  wrapped.append(context).append(": ").append(message_);
  Error error(std::move(wrapped), os_code_);
  // The constructor used above takes no detail, so it is carried over separately.
  error.detail_ = detail_;
  return error;
}

}  // namespace orvell
