/*
 * Parses JSON text with Boost.JSON, using the error_code overload so that malformed input becomes
 * a failed Result, not an exception.
 */
#include "types/json_parse.h"

#include <boost/json/parse.hpp>

namespace orvell {

Result<boost::json::value> ParseJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) return Fail("invalid JSON: " + ec.message());
  return value;
}

}  // namespace orvell
