// Native migration templates: C++ source units, one registration function
// per file, to be compiled into a program that calls it with the
// application's migrations list before the migrations run.

#include <boost/json/serialize.hpp>

#include "migratecmd/templates.h"

namespace orvell::migratecmd {
namespace {

namespace json = boost::json;

// The registration function's name: "Register_" and the file's stem with
// every character that cannot be part of a name replaced by "_".
std::string FunctionName(std::string_view file) {
  std::string_view stem = file.substr(0, file.rfind('.'));
  std::string name = "Register_";
  for (char c : stem) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    name += ok ? c : '_';
  }
  return name;
}

// A raw string literal holding `text`, with a delimiter the text lacks.
std::string RawString(const std::string& text) {
  std::string delimiter = "json";
  for (int i = 0; text.find(")" + delimiter + "\"") != std::string::npos; ++i) delimiter = "json" + std::to_string(i);
  return "R\"" + delimiter + "(" + text + ")" + delimiter + "\"";
}

std::string Step(const std::string& body) {
  return "      [](orvell::DbApp& db) -> orvell::Result<void> {\n"
         "        auto app = orvell::MigrationApp(db);\n"
         "        if (!app) return std::unexpected(app.error());\n" +
         body + "      }";
}

std::string Unit(std::string_view file, const std::string& up, const std::string& down) {
  std::string name = FunctionName(file);
  return "// Migration " + std::string(file) + ": compile it into the program and call\n// " + name +
         "(app.AppMigrations()) before the migrations run.\n\n"
         "#include \"core/app.h\"\n"
         "#include \"core/collections_import.h\"\n"
         "#include \"core/migration_collections.h\"\n"
         "#include \"migrations/migrations_list.h\"\n\n"
         "namespace app_migrations {\n\n"
         "void " + name + "(orvell::migrations::MigrationsList& list) {\n"
         "  list.Register(\n" + Step(up) + ",\n" + Step(down) + ",\n      " +
         json::serialize(json::value(file)) + ");\n}\n\n}  // namespace app_migrations\n";
}

std::string Save(const json::object& data) {
  return "        auto saved = orvell::SaveCollectionMarshaledJson(**app, " + RawString(PrettyJson(data, 0)) +
         ");\n        if (!saved) return std::unexpected(saved.error());\n        return {};\n";
}

std::string Remove(const json::object& data) {
  const auto* id = data.if_contains("id");
  return "        return orvell::DeleteCollectionByNameOrId(**app, " +
         json::serialize(id && id->is_string() ? *id : json::value("")) + ");\n";
}

// Saves the changed members of `to` (all of its fields when any changed)
// over the stored collection.
std::string Update(const json::object& from, const json::object& to) {
  CollectionChange change = Diff(from, to);
  json::object members = change.members;
  if (const auto* id = from.if_contains("id")) members["id"] = *id;
  if (!change.fields.empty()) {
    const auto* fields = to.if_contains("fields");
    members["fields"] = fields ? *fields : json::value(json::array());
  }
  return "        // update collection data\n" + Save(members);
}

}  // namespace

std::string NativeBlank(std::string_view file) {
  return Unit(file, "        // add up queries...\n        return {};\n",
              "        // add down queries...\n        return {};\n");
}

std::string NativeSnapshot(const json::array& collections, std::string_view file) {
  return Unit(file,
              "        return orvell::ImportCollectionsByMarshaledJson(**app, " +
                  RawString(PrettyJson(collections, 0)) +
                  ", false);\n",
              "        return {};\n");
}

std::string NativeCreate(const json::object& data, std::string_view file) {
  return Unit(file, Save(data), Remove(data));
}

std::string NativeDelete(const json::object& data, std::string_view file) {
  return Unit(file, Remove(data), Save(data));
}

std::string NativeUpdate(const json::object& old_data, const json::object& new_data, std::string_view file) {
  return Unit(file, Update(old_data, new_data), Update(new_data, old_data));
}

}  // namespace orvell::migratecmd
