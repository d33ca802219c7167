/*
 * Walks a JSON value one key at a time, replacing the current value with the child each key
 * selects, and parses text as numbers.
 */
#include "resolver/static_lookup.h"

#include <charconv>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "types/json_text.h"

namespace orvell::resolver {

namespace {

// The value in a source-like form with its type, for error messages.
std::string Describe(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "<nil>";
    case boost::json::kind::bool_: return fmt::format("bool({})", value.get_bool());
    case boost::json::kind::int64: return fmt::format("int64({})", value.get_int64());
    case boost::json::kind::uint64: return fmt::format("uint64({})", value.get_uint64());
    case boost::json::kind::double_: return fmt::format("float64({})", value.get_double());
    case boost::json::kind::string: return "string(" + Quote(value.get_string()) + ")";
    default: return WriteJson(value);
  }
}

}  // namespace

bool ParseFloat(std::string_view text, double& out) {
  // Trailing characters are refused: "1.5x" stops at the x and returns false, though `out` has
  // then already been set to 1.5.
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

Result<boost::json::value> LookupStaticValue(const boost::json::object& root, const std::vector<std::string>& path) {
  if (path.empty()) return Fail("at least one key should be provided");
  boost::json::value current = root;
  for (const auto& key : path) {
    if (current.is_string()) {
      // Raw JSON text: descend into what it holds.
      boost::system::error_code ec;
      // Decoding waits until a further key needs it, so a text at the end of the path is returned
      // as it stands. With {"items": "[10,20]"} and the path items, 1, the second key decodes the
      // text and yields 20.
      auto decoded = boost::json::parse(current.get_string(), ec);
      if (ec) {
        return Fail(fmt::format("failed to unmarshal raw JSON in order extract nested value from: {}", ec.message()));
      }
      current = std::move(decoded);
    }
    if (current.is_object()) {
      const auto& object = current.get_object();
      auto found = object.find(key);
      if (found == object.end()) return Fail(fmt::format("invalid key path - missing key {}", Quote(key)));
      // The child lives inside `current`, so it is copied out before `current` is replaced.
      boost::json::value next = found->value();
      current = std::move(next);
    } else if (current.is_array()) {
      const auto& array = current.get_array();
      size_t index = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The key must be digits to its end: "-1", "1x" and an empty key fail, as does an index
      // equal to the array's size.
      if (key.empty() || ec != std::errc() || end != key.data() + key.size() || index >= array.size()) {
        return Fail(fmt::format("invalid key path - invalid or missing array index {}", Quote(key)));
      }
      boost::json::value next = array[index];
      current = std::move(next);
    } else {
      // Also reached when a text decodes to a scalar: "5" with a key left reports int64(5).
      return Fail(fmt::format("expected map or array, got {}", Describe(current)));
    }
  }
  return current;
}

}  // namespace orvell::resolver
