#pragma once

#include <string>

#include <boost/json/fwd.hpp>

#include "types/db_value.h"

namespace orvell {

// Bytes that already hold JSON text, passed through without re-parsing. Empty
// means null: it prints as null and is stored as SQL NULL.
class JsonRaw {
 public:
  JsonRaw() = default;
  explicit JsonRaw(std::string text) : text_(std::move(text)) {}

  const std::string& bytes() const { return text_; }
  bool empty() const { return text_.empty(); }

  std::string String() const { return text_.empty() ? "null" : text_; }
  DbValue ToDbValue() const { return text_.empty() ? DbValue(nullptr) : DbValue(text_); }

  // NULL gives an empty value; texts and blobs are copied byte for byte;
  // numbers keep their JSON text.
  static JsonRaw Scan(const DbValue& value);
  // The JSON text of `value` (null becomes the text null).
  static JsonRaw FromJson(const boost::json::value& value);

  bool operator==(const JsonRaw&) const = default;

 private:
  std::string text_;
};

}  // namespace orvell
