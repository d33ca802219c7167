/*
 * Builds the text of migration files from the JSON form of collections. The blank, snapshot and
 * diff entry points check the language and hand over to the script or native templates, which call
 * back into PrettyJson and Diff from here. Diff compares two versions member by member and turns
 * the change of the field list into ordered steps. An update therefore runs Diff once here to see
 * whether there is a change, and again in the template for each direction.
 */
#include "migratecmd/templates.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <map>

#include "base/text_quote.h"

namespace orvell::migratecmd {
namespace {

namespace json = boost::json;

// Writes no indentation before the value itself, since the caller has already placed it after a
// key or an indent; `depth` governs the inner lines and the closing bracket.
void Pretty(const json::value& value, int depth, std::string& out) {
  auto indent = [&](int level) { out.append(static_cast<size_t>(level) * 2, ' '); };
  if (value.is_object()) {
    const auto& object = value.as_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      // Serializing the key as a value adds the quotes and escapes it needs.
      out += json::serialize(json::value(key));
      out += ": ";
      Pretty(member, depth + 1, out);
    }
    out += "\n";
    indent(depth);
    out += "}";
  } else if (value.is_array()) {
    const auto& array = value.as_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out += ",\n";
      indent(depth + 1);
      Pretty(array[i], depth + 1, out);
    }
    out += "\n";
    indent(depth);
    out += "]";
  } else {
    out += json::serialize(value);
  }
}

std::string Id(const json::value& field) {
  if (field.is_object()) {
    const auto* id = field.as_object().if_contains("id");
    if (id && id->is_string()) return std::string(id->as_string());
  }
  return {};
}

// The empty list is static because a reference is returned; a missing or non-array "fields" member
// then reads as no fields.
const json::array& Fields(const json::object& data) {
  static const json::array kNone;
  const auto* fields = data.if_contains("fields");
  return fields && fields->is_array() ? fields->as_array() : kNone;
}

}  // namespace

json::object TemplateData(const collections::Collection& collection) {
  json::object data = collection.ToJson();
  // Left in, the timestamps would make two otherwise equal versions differ in Diff.
  data.erase("created");
  data.erase("updated");
  if (auto* oauth2 = data.if_contains("oauth2"); oauth2 && oauth2->is_object()) oauth2->as_object().erase("providers");
  return data;
}

std::string PrettyJson(const json::value& value, int indent) {
  std::string text;
  Pretty(value, 0, text);
  if (indent <= 0) return text;
  std::string shifted;
  // The serializer escapes newlines inside strings, so each newline found here ends a line of
  // layout and the shift cannot alter a string value.
  for (char c : text) {
    shifted += c;
    if (c == '\n') shifted.append(static_cast<size_t>(indent), ' ');
  }
  return shifted;
}

CollectionChange Diff(const json::object& from, const json::object& to) {
  CollectionChange change;
  // Fields are compared apart, by id and position, so that one changed field does not put the
  // whole list among the members.
  for (const auto& [key, value] : to) {
    if (key == "fields") continue;
    const auto* before = from.if_contains(key);
    if (!before || *before != value) change.members[key] = value;
  }
  for (const auto& [key, value] : from) {
    if (key != "fields" && !to.contains(key)) change.members[key] = nullptr;
  }

  const json::array& old_fields = Fields(from);
  const json::array& new_fields = Fields(to);
  std::map<std::string, const json::value*> old_by_id, new_by_id;
  // The maps point into `from` and `to`, which outlive them; nothing is copied for the comparison.
  for (const auto& field : old_fields) old_by_id[Id(field)] = &field;
  for (const auto& field : new_fields) new_by_id[Id(field)] = &field;
  // What the list holds after each step, by id: removals first, then each
  // field of the target list placed at its position when it is new, changed
  // or not yet there.
  std::vector<std::string> ids;
  // Example: from [a, b, c] to [c, a] removes b and leaves ids as [a, c]. Then c is placed at 0,
  // giving [c, a], and a is already at 1 and needs no step.
  for (const auto& field : old_fields) {
    std::string id = Id(field);
    if (new_by_id.contains(id)) {
      ids.push_back(id);
    } else {
      change.fields.push_back(FieldChange{true, id, 0, {}});
    }
  }
  for (size_t i = 0; i < new_fields.size(); ++i) {
    std::string id = Id(new_fields[i]);
    auto before = old_by_id.find(id);
    bool same = before != old_by_id.end() && *before->second == new_fields[i];
    // An unchanged field is skipped only if the earlier steps have left it at its target position;
    // otherwise it is added again to move it.
    if (same && i < ids.size() && ids[i] == id) continue;
    change.fields.push_back(FieldChange{false, id, static_cast<int>(i),
                                        new_fields[i].is_object() ? new_fields[i].as_object() : json::object{}});
    if (auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
    // The old entry is erased first, as adding a field replaces the one with the same id. The
    // bound matters when an id occurs twice in the target: the erase can leave the list shorter
    // than i.
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(std::min(i, ids.size())), id);
  }
  return change;
}

Result<std::string> BlankTemplate(std::string_view lang, std::string_view file) {
  if (lang == kScriptLang) return ScriptBlank();
  if (lang == kNativeLang) return NativeBlank(file);
  return Fail("no migration templates for the language " + Quote(lang));
}

Result<std::string> SnapshotTemplate(std::string_view lang, const json::array& collections, std::string_view file) {
  if (lang == kScriptLang) return ScriptSnapshot(collections);
  if (lang == kNativeLang) return NativeSnapshot(collections, file);
  return Fail("no migration templates for the language " + Quote(lang));
}

// The null checks come first because the later lines dereference both pointers. A successful
// result without a text means there is nothing to migrate, which differs from an error.
Result<std::optional<std::string>> DiffTemplate(std::string_view lang, const json::object* old_data,
                                                const json::object* new_data, std::string_view file) {
  if (lang != kScriptLang && lang != kNativeLang) return Fail("no migration templates for the language " + Quote(lang));
  bool script = lang == kScriptLang;
  if (!old_data && !new_data) return Fail("the diff template require at least one of the collection to be non-nil");
  if (!old_data) return script ? ScriptCreate(*new_data) : NativeCreate(*new_data, file);
  if (!new_data) return script ? ScriptDelete(*old_data) : NativeDelete(*old_data, file);
  if (Diff(*old_data, *new_data).empty()) return std::optional<std::string>();
  return script ? ScriptUpdate(*old_data, *new_data) : NativeUpdate(*old_data, *new_data, file);
}

}  // namespace orvell::migratecmd
