#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "collections/collection.h"

namespace orvell::migratecmd {

// Script migrations, run by the script hooks plugin.
inline constexpr std::string_view kScriptLang = "js";
// Native migrations: source units compiled into a program.
inline constexpr std::string_view kNativeLang = "cc";

// What a migration file holds of a collection: its JSON form without
// "created", "updated" and the OAuth2 providers list.
boost::json::object TemplateData(const collections::Collection& collection);

// `value` as JSON with two-space indentation, every line after the first
// indented by `indent` more spaces; nothing is HTML-escaped.
std::string PrettyJson(const boost::json::value& value, int indent = 0);

// One field operation of a diff, in order: remove the field with `id`, or
// add `field` at `position` (replacing the field with the same id).
struct FieldChange {
  bool remove = false;
  std::string id;
  int position = 0;
  boost::json::object field;
};

// The change from one collection version to another.
struct CollectionChange {
  // The members other than "fields" whose value changed, with the target
  // value (null for a member the target lacks).
  boost::json::object members;
  std::vector<FieldChange> fields;
  bool empty() const { return members.empty() && fields.empty(); }
};

// The operations that turn `from` into `to` (both TemplateData forms).
CollectionChange Diff(const boost::json::object& from, const boost::json::object& to);

// The file contents for the template language `lang`; `file` is the
// migration's file name (native units are named after it).
Result<std::string> BlankTemplate(std::string_view lang, std::string_view file);
Result<std::string> SnapshotTemplate(std::string_view lang, const boost::json::array& collections,
                                     std::string_view file);
// Creation when `old_data` is absent, deletion when `new_data` is, else the
// update between them; nothing when they do not differ.
Result<std::optional<std::string>> DiffTemplate(std::string_view lang, const boost::json::object* old_data,
                                                const boost::json::object* new_data, std::string_view file);

// The languages' own templates (script_templates.cc, native_templates.cc).
std::string ScriptBlank();
std::string ScriptSnapshot(const boost::json::array& collections);
std::string ScriptCreate(const boost::json::object& data);
std::string ScriptDelete(const boost::json::object& data);
std::string ScriptUpdate(const boost::json::object& old_data, const boost::json::object& new_data);
std::string NativeBlank(std::string_view file);
std::string NativeSnapshot(const boost::json::array& collections, std::string_view file);
std::string NativeCreate(const boost::json::object& data, std::string_view file);
std::string NativeDelete(const boost::json::object& data, std::string_view file);
std::string NativeUpdate(const boost::json::object& old_data, const boost::json::object& new_data,
                         std::string_view file);

}  // namespace orvell::migratecmd
