/*
 * Converts a database value or a JSON value into JsonRaw by the type it holds.
 */
#include "types/json_raw.h"

#include <boost/json/value.hpp>

#include "types/json_text.h"

namespace orvell {

JsonRaw JsonRaw::Scan(const DbValue& value) {
  struct Visitor {
    JsonRaw operator()(std::nullptr_t) const { return {}; }
    JsonRaw operator()(int64_t number) const { return JsonRaw(std::to_string(number)); }
    JsonRaw operator()(double number) const {
      std::string text;
      // Not-finite numbers become the text null here, which is not the empty value.
      AppendJsonNumber(text, number);
      return JsonRaw(std::move(text));
    }
    JsonRaw operator()(const std::string& text) const { return JsonRaw(text); }
    JsonRaw operator()(const Blob& blob) const { return JsonRaw(blob.bytes); }
  };
  return std::visit(Visitor{}, value);
}

// WriteJson's default order sorts object keys, so {"b":1,"a":2} becomes {"a":2,"b":1}.
JsonRaw JsonRaw::FromJson(const boost::json::value& value) { return JsonRaw(WriteJson(value)); }

}  // namespace orvell
