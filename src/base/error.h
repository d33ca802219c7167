#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvell {

// Structured information that some errors carry besides their text, such as
// a validation error map. Callers recognise it by type with Error::As.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An expected failure, carried as a value. The message is lower-case context
// ending in the cause ("open workspace: no such file or directory"). When the
// failure started as an operating-system error, its errno stays attached
// through every Wrap so that callers can still recognise it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int os_code = 0)
      : message_(std::move(message)), os_code_(os_code) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  // The operating system's error `code`, with its lower-case text.
  static Error FromErrno(int code);

  const std::string& message() const { return message_; }
  // The errno this error started from, or 0.
  int os_code() const { return os_code_; }

  // The attached detail when it is of type T, else null.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(detail_.get());
  }

  // "context: message", keeping the errno and the detail.
  Error Wrap(std::string_view context) const;

 private:
  std::string message_;
  int os_code_ = 0;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected(std::move(error));
}
inline std::unexpected<Error> FailErrno(int code) {
  return std::unexpected(Error::FromErrno(code));
}

}  // namespace orvell
