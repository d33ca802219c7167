/*
 * Builds failure outcomes and renders an outcome as the text to print, falling back to a fixed
 * error object when encoding fails.
 */
#include "desktop/outcome.h"

#include <boost/json/serialize.hpp>
#include <boost/json/src.hpp>  // the one translation unit that compiles Boost.JSON

#include "desktop/utf8.h"

namespace orvell::desktop {

Outcome Failure(std::string_view message, int status) {
  boost::json::object json;
  json["error"] = message;
  return Outcome{status, std::move(json), std::nullopt};
}

std::string RenderOutcome(const Outcome& outcome) {
  if (outcome.plain_text) return *outcome.plain_text;
  std::string line;
  try {
    line = boost::json::serialize(outcome.json);
  } catch (const std::exception&) {
    line.clear();
  }
  // An exception leaves the line empty, so it ends here like invalid UTF-8, which the serializer
  // copies through unchecked.
  if (line.empty() || !IsValidUtf8(line)) line = R"({"error":"failed to encode result"})";
  line += '\n';
  return line;
}

}  // namespace orvell::desktop
