// Script migration templates: files that call migrate(up, down).

#include <boost/json/serialize.hpp>

#include "migratecmd/templates.h"

namespace orvell::migratecmd {
namespace {

namespace json = boost::json;

// To a JavaScript engine this line is a plain comment; editors read it to find the type
// declarations, at a path relative to the migration file.
constexpr std::string_view kReference = "/// <reference path=\"../kl_data/types.d.ts\" />\n";

// Both bodies must end in a newline, because the closing brace is appended directly after them.
std::string Migrate(const std::string& up, const std::string& down) {
  return std::string(kReference) + "migrate((app) => {\n" + up + "}, (app) => {\n" + down + "})\n";
}

// Serializing gives a quoted, escaped literal that can stand in the script as it is; a missing or
// non-string member becomes "".
std::string Quoted(const json::object& data, const char* key) {
  const auto* value = data.if_contains(key);
  return json::serialize(value && value->is_string() ? *value : json::value(""));
}

std::string Save(const json::object& data) {
  return "  const collection = new Collection(" + PrettyJson(data, 2) + ");\n\n  return app.save(collection);\n";
}

std::string Remove(const json::object& data) {
  return "  const collection = app.findCollectionByNameOrId(" + Quoted(data, "id") +
         ");\n\n  return app.delete(collection);\n";
}

// The statements that turn `from` into `to`.
std::string Update(const json::object& from, const json::object& to) {
  // The lookup uses the id in `from`, the version stored when the statements run. For the down
  // migration that is the newer version.
  CollectionChange change = Diff(from, to);
  std::string body = "  const collection = app.findCollectionByNameOrId(" + Quoted(from, "id") + ");\n";
  if (!change.members.empty()) {
    body += "\n  // update collection data\n  unmarshal(" + PrettyJson(change.members, 2) + ", collection);\n";
  }
  // The steps are written in the order Diff gives them, since each position counts on the earlier
  // removals and insertions having been made.
  for (const auto& field : change.fields) {
    if (field.remove) {
      body += "\n  // remove field\n  collection.fields.removeById(" + json::serialize(json::value(field.id)) + ");\n";
    } else {
      body += "\n  // add or update field\n  collection.fields.addAt(" + std::to_string(field.position) +
              ", new Field(" + PrettyJson(field.field, 2) + "));\n";
    }
  }
  return body + "\n  return app.save(collection);\n";
}

}  // namespace

std::string ScriptBlank() { return Migrate("  // add up queries...\n", "  // add down queries...\n"); }

std::string ScriptSnapshot(const json::array& collections) {
  return Migrate("  const snapshot = " + PrettyJson(collections, 2) +
                     ";\n\n  return app.importCollections(snapshot, false);\n",
                 "  return null;\n");
}

std::string ScriptCreate(const json::object& data) { return Migrate(Save(data), Remove(data)); }

std::string ScriptDelete(const json::object& data) { return Migrate(Remove(data), Save(data)); }

// The way back is a second diff with the arguments swapped, not an inversion of the first, so it
// carries the old values itself.
std::string ScriptUpdate(const json::object& old_data, const json::object& new_data) {
  return Migrate(Update(old_data, new_data), Update(new_data, old_data));
}

}  // namespace orvell::migratecmd
