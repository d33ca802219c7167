#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "base/error.h"
#include "tools/store.h"
#include "types/json_parse.h"
#include "types/json_text.h"

namespace orvell {

// The JSON object of all entries of a string-keyed store (keys sorted).
template <class T>
std::string StoreToJson(const Store<std::string, T>& store) {
  boost::json::object object;
  for (const auto& [key, value] : store.GetAll()) object[key] = boost::json::value_from(value);
  return WriteJson(object);
}

// Decodes a JSON object and merges its entries into the store; nothing is
// merged when any entry fails to decode.
template <class T>
Result<void> StoreMergeJson(Store<std::string, T>& store, std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  if (!parsed->is_object()) return Fail("invalid JSON value: expected an object");
  typename Store<std::string, T>::Map entries;
  try {
    for (const auto& member : parsed->get_object()) {
      entries.emplace(std::string(member.key()), boost::json::value_to<T>(member.value()));
    }
  } catch (const std::exception& e) {
    return Fail(std::string("invalid JSON value: ") + e.what());
  }
  store.Merge(std::move(entries));
  return {};
}

}  // namespace orvell
