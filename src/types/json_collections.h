#pragma once

#include <string>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "base/error.h"
#include "types/db_value.h"
#include "types/json_parse.h"
#include "types/json_text.h"

namespace orvell {
namespace json_detail {

// Converts `value` to T, turning the reader's exceptions into an error.
template <class T>
Result<T> ValueTo(const boost::json::value& value) {
  try {
    return boost::json::value_to<T>(value);
  } catch (const std::exception& e) {
    return Fail(std::string("invalid JSON value: ") + e.what());
  }
}

// The text of a database value for the decoding failure messages; none when
// the value is text, bytes or NULL.
std::string QuotedForeignValue(const DbValue& value);

}  // namespace json_detail

// A list that reads and writes itself as JSON text; stored as that text.
template <class T>
struct JsonArray {
  std::vector<T> items;

  std::string String() const { return WriteJson(boost::json::value_from(items)); }
  DbValue ToDbValue() const { return String(); }

  // NULL and empty texts give an empty list; texts and blobs are decoded.
  Result<void> Scan(const DbValue& value) {
    const std::string* text = std::get_if<std::string>(&value);
    if (auto* blob = std::get_if<Blob>(&value)) text = &blob->bytes;
    if (IsNull(value) || (text != nullptr && text->empty())) {
      items.clear();
      return {};
    }
    if (text == nullptr) {
      return Fail("failed to unmarshal JSONArray value: " + json_detail::QuotedForeignValue(value));
    }
    auto parsed = ParseJson(*text);
    if (!parsed) return Fail(parsed.error());
    auto decoded = json_detail::ValueTo<std::vector<T>>(*parsed);
    if (!decoded) return Fail(decoded.error());
    items = std::move(*decoded);
    return {};
  }

  bool operator==(const JsonArray&) const = default;
};

// A string-keyed map that reads and writes itself as JSON text (keys in
// ascending byte order); stored as that text. The entries sit in one sorted
// array: such maps are small, and every request log builds one.
template <class T>
struct JsonMap {
  using Entries = boost::container::flat_map<std::string, T, std::less<>>;
  Entries entries;

  // The value of `key`, or the zero value when absent.
  T Get(const std::string& key) const {
    auto found = entries.find(key);
    return found == entries.end() ? T{} : found->second;
  }
  void Set(std::string key, T value) { entries.insert_or_assign(std::move(key), std::move(value)); }

  std::string String() const {
    boost::json::object object;
    for (const auto& [key, value] : entries) object[key] = boost::json::value_from(value);
    return WriteJson(object);
  }
  DbValue ToDbValue() const { return String(); }

  // NULL and empty texts give an empty map; texts and blobs are decoded.
  Result<void> Scan(const DbValue& value) {
    const std::string* text = std::get_if<std::string>(&value);
    if (auto* blob = std::get_if<Blob>(&value)) text = &blob->bytes;
    if (IsNull(value) || (text != nullptr && text->empty())) {
      entries.clear();
      return {};
    }
    if (text == nullptr) {
      return Fail("failed to unmarshal JSONMap[T] value: " + json_detail::QuotedForeignValue(value));
    }
    auto parsed = ParseJson(*text);
    if (!parsed) return Fail(parsed.error());
    if (!parsed->is_object()) return Fail("invalid JSON value: expected an object");
    Entries decoded;
    decoded.reserve(parsed->get_object().size());
    for (const auto& member : parsed->get_object()) {
      auto item = json_detail::ValueTo<T>(member.value());
      if (!item) return Fail(item.error());
      decoded.emplace(std::string(member.key()), std::move(*item));
    }
    entries = std::move(decoded);
    return {};
  }

  bool operator==(const JsonMap&) const = default;
};

}  // namespace orvell
