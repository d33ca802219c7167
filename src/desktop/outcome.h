#pragma once

// What one run of a subcommand produces: a JSON object (or, for help, plain
// text) and the exit status.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace orvell::desktop {

// Exit statuses of the helper.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Outcome {
  int status = kExitOk;
  boost::json::object json;
  std::optional<std::string> plain_text;  // printed as is instead of JSON
};

inline Outcome Success(boost::json::object json) { return Outcome{kExitOk, std::move(json), std::nullopt}; }

// {"error": message} with `status`.
Outcome Failure(std::string_view message, int status);

// The line printed for `outcome`: the compact JSON object and a newline, or
// {"error":"failed to encode result"} when the object does not encode to
// UTF-8 text; help text is returned unchanged.
std::string RenderOutcome(const Outcome& outcome);

}  // namespace orvell::desktop
