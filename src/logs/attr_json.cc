#include "logs/attr_json.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

#include <boost/json.hpp>

namespace orvell::logs {
namespace {

namespace json = boost::json;
using Entries = JsonMap<json::value>::Entries;

// The value itself or, for a lazy one, what its supplier gives (kept in
// `storage`), so that plain values are not copied on the way.
const Value& ResolvedRef(const Value& raw, Value& storage) {
  if (!std::holds_alternative<std::shared_ptr<const Value::Supplier>>(raw.data())) return raw;
  storage = raw.Resolved();
  return storage;
}

json::object ToObject(const Entries& entries) {
  json::object object;
  object.reserve(entries.size());
  for (const auto& [key, value] : entries) object[key] = value;
  return object;
}

using Items = Entries::sequence_type;

// NormalizeLogAttrValue of a value that is not lazy.
json::value NormalizeResolved(const Value& value);

// Appends the attribute's stored form, unless it is skipped.
void ResolveAttr(Items& out, const std::string& key, const Value& raw) {
  Value storage;
  const Value& value = ResolvedRef(raw, storage);
  if (key.empty() && value.IsNull()) return;
  if (const auto* group = value.AsGroup()) {
    if (group->attrs.empty()) return;
    auto nested = ResolveAttrs(group->attrs);
    if (nested.empty()) return;
    out.emplace_back(key, ToObject(nested));
    return;
  }
  out.emplace_back(key, NormalizeResolved(value));
}

bool IsErrorValue(const Value& value) {
  return std::holds_alternative<Error>(value.data()) || std::holds_alternative<validation::Errors>(value.data());
}

json::value SerializeErrorValue(const Value& value) {
  if (const auto* error = std::get_if<Error>(&value.data())) return SerializeLogError(*error);
  return ValidationMessages(std::get<validation::Errors>(value.data()));
}

}  // namespace

Entries ResolveAttrs(const std::vector<Attr>& attrs) {
  Items items;
  items.reserve(attrs.size());
  for (const auto& attr : attrs) ResolveAttr(items, attr.key, attr.value);
  Entries out;
  // Attributes given in key order, each key once, make the map as they are.
  auto later = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::adjacent_find(items.begin(), items.end(), [&](const auto& a, const auto& b) { return !later(a, b); }) ==
      items.end()) {
    out.adopt_sequence(boost::container::ordered_unique_range, std::move(items));
    return out;
  }
  // Otherwise into key order in one pass (inserting one by one into the
  // sorted map would shift the entries after each). Equal keys stay in the
  // given order, and the last of them wins.
  std::vector<uint32_t> order(items.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return later(items[a], items[b]); });
  Items sequence;
  sequence.reserve(items.size());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && items[order[i]].first == items[order[i + 1]].first) continue;
    sequence.push_back(std::move(items[order[i]]));
  }
  out.adopt_sequence(boost::container::ordered_unique_range, std::move(sequence));
  return out;
}

json::object ValidationMessages(const validation::Errors& errors) {
  // The JSON form holds {"code", "message", ...} per failed rule and plain
  // objects for nested maps; keep only the messages.
  std::function<json::object(const json::object&)> messages = [&](const json::object& in) {
    json::object out;
    for (const auto& member : in) {
      if (!member.value().is_object()) continue;
      const auto& item = member.value().get_object();
      const auto* code = item.if_contains("code");
      const auto* message = item.if_contains("message");
      if (code && code->is_string() && message && message->is_string()) {
        out[member.key()] = *message;
      } else {
        out[member.key()] = messages(item);
      }
    }
    return out;
  };
  return messages(errors.ToJson());
}

json::value SerializeLogError(const Error& error) {
  if (const auto* errors = validation::AsErrors(error); errors && error.message() == errors->Text()) {
    return ValidationMessages(*errors);
  }
  return json::string(error.message());
}

json::value NormalizeLogAttrValue(const Value& raw) {
  Value storage;
  return NormalizeResolved(ResolvedRef(raw, storage));
}

namespace {

json::value NormalizeResolved(const Value& value) {
  return std::visit(
      [&](const auto& data) -> json::value {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                             std::is_same_v<T, double>) {
          return json::value(data);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json::string(data);
        } else if constexpr (std::is_same_v<T, json::value>) {
          return data;
        } else if constexpr (std::is_same_v<T, Error>) {
          if (const auto* errors = validation::AsErrors(data)) {
            return json::object{{"data", ValidationMessages(*errors)}, {"raw", SerializeLogError(data)}};
          }
          return SerializeLogError(data);
        } else if constexpr (std::is_same_v<T, validation::Errors>) {
          return ValidationMessages(data);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Value::GroupData>>) {
          return ToObject(ResolveAttrs(data->attrs));
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Value::MapData>>) {
          Entries members;
          members.reserve(data->members.size());
          for (const auto& member : data->members) {
            Value storage;
            const Value& resolved = ResolvedRef(member.value, storage);
            members[member.key] = IsErrorValue(resolved) ? SerializeErrorValue(resolved) : NormalizeResolved(resolved);
          }
          return ToObject(members);
        } else {
          return nullptr;  // an unresolved supplier cannot remain after Resolved()
        }
      },
      value.data());
}

}  // namespace

}  // namespace orvell::logs
