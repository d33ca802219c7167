/*
 * Marks errors as not-found by attaching a private detail type, so IsNotFound tests the attached
 * object and not the message text.
 */
#include "filesystem/errors.h"

#include <memory>
#include <string>

namespace orvell::filesystem {
namespace {

class NotFoundDetail final : public ErrorDetail {};

}  // namespace

Error NotFoundError(const Error& cause) {
  if (IsNotFound(cause)) return cause;
  std::string message(kNotFoundMessage);
  if (!cause.message().empty()) message += "\n" + cause.message();
  return Error(std::move(message), std::make_shared<NotFoundDetail>());
}

bool IsNotFound(const Error& error) { return error.As<NotFoundDetail>() != nullptr; }

Error KeyError(std::string_view key, const Error& cause) {
  std::string message = "[key: " + std::string(key) + "] " + cause.message();
  // The new Error takes over none of the cause's details, so the mark is attached afresh;
  // otherwise IsNotFound would turn false.
  if (IsNotFound(cause)) return Error(std::move(message), std::make_shared<NotFoundDetail>());
  return Error(std::move(message), cause.os_code());
}

}  // namespace orvell::filesystem
