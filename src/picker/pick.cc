/*
 * Cuts a JSON value down to chosen members, working on a copy. The field list is first parsed into
 * a map from path to modifier; PickValue and PickObject then walk the copy, calling each other
 * level by level and handing down only what is left of each path. Members that no path addresses
 * are erased, and members named in full go through their modifier if they have one. An empty map
 * cuts nothing.
 */
#include "picker/pick.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "picker/modifier.h"
#include "tools/tokenizer.h"

namespace orvell::picker {
namespace {

// Member path → its modifier (null for none).
using FieldMap = std::map<std::string, std::shared_ptr<const Modifier>, std::less<>>;

std::string_view TrimSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Result<FieldMap> ParseFields(std::string_view raw) {
  Tokenizer tokenizer{std::string(raw)};
  auto tokens = tokenizer.ScanAll();
  if (!tokens) return Fail(tokens.error());
  FieldMap fields;
  for (const auto& token : *tokens) {
    std::string_view field = TrimSpace(token);
    // Blank entries are skipped, so a list of blanks alone gives an empty map, which keeps
    // everything.
    if (field.empty()) continue;
    size_t colon = field.find(':');
    std::shared_ptr<const Modifier> modifier;
    if (colon != std::string_view::npos) {
      auto built = BuildModifier(field.substr(colon + 1));
      if (!built) return Fail(built.error());
      modifier = std::move(*built);
    }
    // Without a colon, substr(0, npos) is the whole entry. The last of two equal paths wins:
    // "a:excerpt(5),a" leaves "a" without a modifier.
    fields.insert_or_assign(std::string(TrimSpace(field.substr(0, colon))), std::move(modifier));
  }
  return fields;
}

// Whether `path` is `key` itself or a path below it.
bool Addresses(std::string_view path, std::string_view key) {
  // For the key "name" the paths "name" and "name.first" match, "names" does not.
  return path.starts_with(key) && (path.size() == key.size() || path[key.size()] == '.');
}

void PickValue(boost::json::value& value, const FieldMap& fields);

// Takes the map by value because "*" adds names found in this one object, which the next element
// of a list must not see.
void PickObject(boost::json::object& object, FieldMap fields) {
  if (fields.empty()) return;
  if (auto star = fields.find("*"); star != fields.end()) {
    // "*" keeps every member of this level that no other path addresses.
    auto modifier = star->second;
    for (const auto& member : object) {
      bool addressed = false;
      for (const auto& entry : fields) {
        if (Addresses(entry.first, member.key())) {
          addressed = true;
          break;
        }
      }
      if (!addressed) fields.emplace(std::string(member.key()), modifier);
    }
  }

  // The names are copied first because erase() below changes the object and would upset a loop
  // running over it.
  std::vector<std::string> keys;
  keys.reserve(object.size());
  for (const auto& member : object) keys.emplace_back(member.key());

  for (const auto& key : keys) {
    FieldMap rests;
    bool whole = false;
    std::shared_ptr<const Modifier> whole_modifier;
    for (const auto& [path, modifier] : fields) {
      if (!Addresses(path, key)) continue;
      if (path.size() == key.size()) {
        whole = true;
        whole_modifier = modifier;
        // "a" sorts before "a.b" in the map, so rests is still empty here.
        break;
      }
      // For the key "author", "author.name" is cut after 7 characters and leaves "name".
      rests.insert_or_assign(path.substr(key.size() + 1), modifier);
    }
    if (!whole && rests.empty()) {
      object.erase(key);
      continue;
    }
    boost::json::value& member = object[key];
    if (whole) {
      // The member is kept whole; deeper paths under it do not matter.
      if (whole_modifier) {
        auto outcome = whole_modifier->Modify(member);
        member = std::move(outcome.value);
        // A failing modifier leaves the rest of this object as it is.
        if (outcome.error) return;
      }
      continue;
    }
    PickValue(member, rests);
  }
}

void PickValue(boost::json::value& value, const FieldMap& fields) {
  if (fields.empty()) return;
  if (auto* object = value.if_object()) {
    PickObject(*object, fields);
    return;
  }
  if (auto* array = value.if_array()) {
    // A list of objects; elements that are no objects cannot be picked and
    // stay as they are.
    if (array->empty() || !array->front().is_object()) return;
    for (auto& element : *array) {
      if (auto* item = element.if_object()) PickObject(*item, fields);
    }
  }
}

// A list answer: items with their paging members.
bool IsListResult(const boost::json::value& value) {
  const auto* object = value.if_object();
  // The size must match too: an object with a sixth member is reduced as a plain object.
  if (object == nullptr || object->size() != 5) return false;
  for (std::string_view key : {"page", "perPage", "totalItems", "totalPages"}) {
    if (!object->contains(key)) return false;
  }
  const auto* items = object->if_contains("items");
  return items != nullptr && items->is_array();
}

}  // namespace

Result<boost::json::value> Pick(const boost::json::value& data, std::string_view fields) {
  auto parsed = ParseFields(fields);
  if (!parsed) return Fail(parsed.error());
  boost::json::value copy = data;
  if (IsListResult(copy)) {
    PickValue(copy.get_object()["items"], *parsed);
  } else {
    PickValue(copy, *parsed);
  }
  return copy;
}

}  // namespace orvell::picker
