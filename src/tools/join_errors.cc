/*
 * Folds a list of errors into at most one, handing back a lone error unchanged.
 */
#include "tools/join_errors.h"

namespace orvell {

std::optional<Error> JoinErrors(const std::vector<Error>& errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return errors.front();
  std::string message;
  for (const auto& error : errors) {
    if (!message.empty()) message += '\n';
    message += error.message();
  }
  // Only the first error's OS code survives.
  return Error(std::move(message), errors.front().os_code());
}

}  // namespace orvell
