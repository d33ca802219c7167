// Seeds a data directory for black-box tests and benchmarks:
//   orvell-seed DATA_DIR FILE
// FILE is JSON: {"collections": [collection JSON...], "records": {"name":
// [record data...]}, "generate": {"collection": "posts", "count": 1000,
// "data": {...}}}. Collections are created (or updated by name), records
// saved with full validation; "generate" saves `count` copies of `data`
// where "{n}" in texts becomes the copy's number.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/base_app.h"
#include "db/persistence.h"
#include "records/install.h"
#include "records/record.h"

namespace {

using namespace orvell;

// Returns the exit code as well as printing, so main can report and leave in one statement.
int Die(const std::string& message) {
  std::fprintf(stderr, "orvell-seed: %s\n", message.c_str());
  return 1;
}

// Returns a copy of the value with the number filled in, leaving the template untouched for the
// next copy. Strings are rewritten and objects are followed recursively through their members,
// keys unchanged; other values come back as they are. With n = 7, {"title": "post {n}"} becomes
// {"title": "post 7"}.
boost::json::value Numbered(const boost::json::value& value, int n) {
  if (value.is_string()) {
    std::string text(value.get_string());
    // The search resumes where the digits were inserted. They contain no brace, so the loop cannot
    // match its own output and ends.
    for (auto at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at)) {
      text.replace(at, 3, std::to_string(n));
    }
    return boost::json::string(text);
  }
  if (value.is_object()) {
    boost::json::object out;
    for (const auto& [key, member] : value.get_object()) out[key] = Numbered(member, n);
    return out;
  }
  return value;
}

// Works on whichever App it is given, so the same code serves plain saves and saves inside a
// transaction.
Result<void> SaveRecord(App& app, const CollectionPtr& collection, const boost::json::object& data) {
  RecordPtr record = Record::New(collection);
  record->Load(data);
  return Save(app, *record);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Die("usage: orvell-seed DATA_DIR FILE");
  std::ifstream file(argv[2]);
  std::stringstream text;
  text << file.rdbuf();
  boost::system::error_code ec;
  boost::json::value input = boost::json::parse(text.str(), ec);
  if (ec || !input.is_object()) return Die("the seed file is not a JSON object");
  const auto& seed = input.as_object();

  BaseAppConfig config;
  config.data_dir = argv[1];
  BaseApp app(config);
  InstallRecordSystem(app);
  if (auto booted = app.Bootstrap(); !booted) return Die(booted.error().message());
  if (auto migrated = app.RunAllMigrations(); !migrated) return Die(migrated.error().message());

  // Collections come first because the two later sections look theirs up by name and stop with an
  // error if it is not found.
  if (const auto* collections = seed.if_contains("collections")) {
    for (const auto& item : collections->as_array()) {
      const auto& object = item.as_object();
      std::string name(object.at("name").as_string());
      collections::Collection collection;
      // An existing collection is copied and the JSON is decoded over that copy; an unknown name
      // starts from a blank collection.
      if (auto existing = app.FindCollectionByNameOrId(name)) collection = **existing;
      if (auto decoded = collection.UnmarshalJson(item); !decoded) return Die(name + ": " + decoded.error().message());
      if (auto saved = Save(app, collection); !saved) return Die(name + ": " + saved.error().message());
    }
  }
  if (const auto* records = seed.if_contains("records")) {
    for (const auto& [name, list] : records->as_object()) {
      auto collection = app.FindCachedCollectionByNameOrId(name);
      if (!collection) return Die(std::string(name) + ": " + collection.error().message());
      for (const auto& data : list.as_array()) {
        // No transaction spans this loop, so records saved before a failure stay in the data
        // directory.
        if (auto saved = SaveRecord(app, *collection, data.as_object()); !saved) {
          return Die(std::string(name) + ": " + saved.error().message());
        }
      }
    }
  }
  if (const auto* generate = seed.if_contains("generate")) {
    const auto& spec = generate->as_object();
    auto collection = app.FindCachedCollectionByNameOrId(std::string(spec.at("collection").as_string()));
    if (!collection) return Die(collection.error().message());
    int count = static_cast<int>(spec.at("count").to_number<int64_t>());
    // One transaction covers all the copies. The first failed save ends the loop, and its error
    // comes back through the result.
    auto done = RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
      // Numbering starts at 0, so a count of 3 fills in 0, 1 and 2; a count of 0 saves nothing.
      for (int n = 0; n < count; ++n) {
        boost::json::value data = Numbered(spec.at("data"), n);
        // Saving through tx, not the outer app, is what puts the copy in the transaction. The
        // callback receives a DbApp, and the reference cast throws std::bad_cast if that object is
        // not also an App.
        if (auto saved = SaveRecord(dynamic_cast<App&>(tx), *collection, data.as_object()); !saved) return saved;
      }
      return {};
    });
    if (!done) return Die(done.error().message());
  }
  (void)app.ResetBootstrapState();
  return 0;
}
