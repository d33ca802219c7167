/*
 * Converts file names between raw input, in-memory values and column values, and applies the
 * setter modifiers to them. Input enters through FromRaw or FromValue, both of which end in
 * Unique, so later steps can count on non-empty, distinct names in a stable order. Apply merges
 * two lists and runs Unique again, because joining them can bring repeats back.
 */
#include "collections/fields/file_value.h"

#include <algorithm>
#include <unordered_set>

#include <boost/json.hpp>

#include "collections/fields/value_helpers.h"
#include "types/json_text.h"

namespace orvell::collections::file_value {
namespace {

FileEntries FromNames(std::vector<std::string> names) {
  FileEntries entries;
  entries.reserve(names.size());
  for (auto& name : names) entries.push_back(FileEntry{std::move(name)});
  return Unique(std::move(entries));
}

}  // namespace

FileEntries FromRaw(const boost::json::value& raw) { return FromNames(field_helpers::UniqueStrings(raw)); }

FileEntries FromValue(const FieldValue& value) { return FromNames(field_helpers::UniqueStrings(value)); }

FileEntries Unique(FileEntries entries) {
  std::unordered_set<std::string> seen;
  FileEntries unique;
  unique.reserve(entries.size());
  for (auto& entry : entries) {
    // The set takes its own copy of the name, so moving the entry out afterwards does not disturb
    // later lookups. For a, "", b, a the result is a, b.
    if (entry.name.empty() || !seen.insert(entry.name).second) continue;
    unique.push_back(std::move(entry));
  }
  return unique;
}

std::vector<std::string> Names(const FileEntries& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

FieldValue ToValue(const FileEntries& entries, bool multiple) {
  if (multiple) return FieldValue(Names(entries));
  // Taking the last name lets an appended file replace the current one in a single-file field.
  return FieldValue(entries.empty() ? std::string() : entries.back().name);
}

DbValue ToDbValue(const FieldValue& value, bool multiple) {
  // Going through FromValue cleans the value once more, so a raw value set without the helpers is
  // also written without repeats.
  std::vector<std::string> names = Names(FromValue(value));
  if (multiple) return WriteJson(boost::json::array(names.begin(), names.end()));
  return names.empty() ? std::string() : names.back();
}

std::optional<Modifier> ParseModifier(std::string_view key, std::string_view field) {
  // Without this, an empty field name would match an empty key, or a lone "+" or "-".
  if (field.empty()) return std::nullopt;
  if (key == field) return Modifier::kSet;
  // A modifier adds exactly one character, so "docs++" is refused for field "docs". With the field
  // not empty, the key has at least two characters from here on, which front() and back() rely on.
  if (key.size() != field.size() + 1) return std::nullopt;
  if (key.front() == '+' && key.substr(1) == field) return Modifier::kPrepend;
  if (key.substr(0, field.size()) != field) return std::nullopt;
  if (key.back() == '+') return Modifier::kAppend;
  if (key.back() == '-') return Modifier::kRemove;
  return std::nullopt;
}

FileEntries Apply(Modifier modifier, FileEntries current, FileEntries given) {
  switch (modifier) {
    case Modifier::kSet:
      return Unique(std::move(given));
    case Modifier::kPrepend:
      // Given entries come first, so they also win the position of a shared name: current a, b
      // with given b, c becomes b, c, a. Appending the same lists gives a, b, c.
      given.insert(given.end(), std::make_move_iterator(current.begin()), std::make_move_iterator(current.end()));
      return Unique(std::move(given));
    case Modifier::kAppend:
      current.insert(current.end(), std::make_move_iterator(given.begin()), std::make_move_iterator(given.end()));
      return Unique(std::move(current));
    case Modifier::kRemove: {
      // Names in `given` that are not in the list are ignored.
      std::erase_if(current, [&](const FileEntry& entry) {
        return std::any_of(given.begin(), given.end(), [&](const FileEntry& g) { return g.name == entry.name; });
      });
      return Unique(std::move(current));
    }
  }
  // Reached only for a value outside the four named modifiers.
  return current;
}

}  // namespace orvell::collections::file_value
