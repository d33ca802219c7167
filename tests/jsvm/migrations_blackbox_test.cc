// Script migrations and automatic migrations against the real
// orvell-backend: files applied by serve and by the migrate command,
// reverted by "migrate down", and automigrate files replayed on an empty
// data directory.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Declares no collections, so those the tests look up by name must come from migrations or from
// their own requests.
constexpr const char* kRootOnly = R"({
  "records": {"_superusers": [{"email": "root@example.com", "password": "root-password"}]}
})";

// With automigrate on, these two collections also produce migration files, which come first in the
// list the replay test expects.
constexpr const char* kSetup = R"({
  "collections": [
    {"name": "posts", "type": "base", "listRule": "", "fields": [{"name": "title", "type": "text"}]},
    {"name": "members", "type": "auth", "fields": [{"name": "nickname", "type": "text"}]}
  ],
  "records": {"_superusers": [{"email": "root@example.com", "password": "root-password"}]}
})";

// A migration that uses a top-level helper, saves a collection and inserts a
// row with bound values; its down deletes the collection.
constexpr const char* kNotesMigration = R"JS(/// <reference path="../kl_data/types.d.ts" />
const collectionName = "notes";
const insert = (app, id, title) =>
  app.db().newQuery("INSERT INTO {{notes}} ([[id]], [[title]]) VALUES ({:id}, {:title})").bind({ id, title }).execute();

migrate((app) => {
  app.save(new Collection({ name: collectionName, type: "base", listRule: "", fields: [{ name: "title", type: "text" }] }));
  insert(app, "note00000000001", "it's \"quoted\"; DROP TABLE notes; --");
}, (app) => {
  app.delete(app.findCollectionByNameOrId(collectionName));
});
)JS";

// Sets an environment variable of the test process for one scope. The destructor removes it and
// does not bring back an earlier value. The name is kept as a pointer, so it must outlive the
// object, as a string literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Runs the backend program to its end on `data_dir`, with `args` starting at the subcommand and
// `input` as its standard input. It works in the parent directory, where kl_migrations lies beside
// the data directory. NO_COLOR keeps colour codes out of the output that the tests search.
ProcessResult Backend(const fs::path& data_dir, std::vector<std::string> args, const std::string& input = "",
                      std::vector<std::string> env = {}) {
  args.insert(args.begin(), {std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data_dir.string()});
  ProcessOptions options;
  options.stdin_data = input;
  options.cwd = data_dir.parent_path().string();
  options.env = std::move(env);
  options.env.push_back("NO_COLOR=1");
  return RunProcess(args, options);
}

std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a missing directory gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified. The migration names begin with digits of fixed width, so
  // sorting by name also puts them in the order they were made.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The collection's JSON form without its timestamps.
json::value Schema(int port, const std::string& token, const std::string& name) {
  auto found = Call(port, "GET", "/api/collections/" + name, "", token);
  // A failed lookup returns the status as a number, so a caller can compare with 404 to show that
  // a collection does not exist.
  if (found.status != 200) return json::value(found.status);
  json::object data = found.Json().as_object();
  data.erase("created");
  data.erase("updated");
  return data;
}

class MigrationsBlackboxTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite makes a request through curl.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Takes one migration through its whole cycle: applied by the running server, skipped by the
// command, reverted, then applied again. The file's path is relative to the data directory, hence
// the leading "..".
TEST_F(MigrationsBlackboxTest, ScriptMigrationsApplyAtServeAndRevertWithMigrateDown) {
  ApiBackend backend(kRootOnly, {{"../kl_migrations/1700000000_notes.js", kNotesMigration}});
  ASSERT_EQ(backend.error(), "") << backend.output();
  auto listed = Call(backend.port(), "GET", "/api/collections/notes/records");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.Json().at("totalItems"), 1) << listed.body;
  // The title holds quotes, a semicolon and an SQL comment. It comes back unchanged because it was
  // bound as a value and not pasted into the statement.
  EXPECT_EQ(listed.Json().at("items").at(0).at("title"), "it's \"quoted\"; DROP TABLE notes; --");

  // Applied once: the command finds nothing left to do.
  auto up = Backend(backend.data_dir(), {"migrate", "up"});
  EXPECT_EQ(up.exit_code, 0) << up.err;
  EXPECT_NE(up.out.find("No new migrations to apply."), std::string::npos) << up.out;

  // The "y" goes to the command's standard input, as it is run without a terminal to answer from.
  auto down = Backend(backend.data_dir(), {"migrate", "down", "1"}, "y\n");
  EXPECT_EQ(down.exit_code, 0) << down.err;
  EXPECT_NE(down.out.find("Reverted 1700000000_notes.js"), std::string::npos) << down.out << down.err;
  // Reverting must also drop the record that the file was applied, or this run would find nothing
  // to do.
  auto again = Backend(backend.data_dir(), {"migrate", "up"});
  EXPECT_NE(again.out.find("Applied 1700000000_notes.js"), std::string::npos) << again.out << again.err;
}

TEST_F(MigrationsBlackboxTest, MigrationFileErrorsStopTheCommand) {
  struct Case {
    const char* source;
    // The expected exit code, which tells the two failures apart: 2 when the file cannot be
    // loaded, 1 when its up function throws.
    int status;
    const char* message;
  };
  const Case cases[] = {
      // Loading the file fails: the plugin cannot register, which is fatal.
      {"throw new Error('broken at load')", 2, "failed to run migration 1700000001_bad.js: broken at load"},
      // The up function fails: the run is rolled back.
      {"migrate((app) => { app.save(new Collection({ name: 'half', type: 'base' })); throw new Error('up failed'); })",
       1, "failed to apply migration 1700000001_bad.js: up failed"},
  };
  for (const auto& c : cases) {
    // Each case gets a new directory, so the second run sees neither the file nor the data of the
    // first.
    TempDir dir;
    fs::create_directories(dir / "kl_migrations");
    std::ofstream(dir / "kl_migrations" / "1700000001_bad.js") << c.source;
    auto ran = Backend(dir / "kl_data", {"migrate", "up"});
    EXPECT_EQ(ran.exit_code, c.status) << c.message << ": " << ran.out;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
  }
}

// Records collection changes as migration files on one backend, then starts a second one with only
// those files and compares the collections. The three vectors outlive the inner scope because they
// carry the file names, contents and expected schemas from the first backend to the second.
TEST_F(MigrationsBlackboxTest, AutomigrationsReplayOnAnEmptyDataDirectory) {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> copies;
  std::vector<std::pair<std::string, json::value>> expected;
  {
    // Set before the backend is built, so that the setup's own collections are recorded too. It is
    // unset again when this scope ends, before the second backend starts.
    ScopedEnv automigrate("ORVELL_AUTOMIGRATE", "1");
    ApiBackend backend(kSetup, std::vector<std::pair<std::string, std::string>>{});
    ASSERT_EQ(backend.error(), "") << backend.output();
    int port = backend.port();
    const std::string& token = backend.root_token();

    // Two changes of one collection within the same second.
    auto posts = Call(port, "GET", "/api/collections/posts", "", token).Json();
    json::array fields = posts.at("fields").as_array();
    fields.push_back(json::object{{"name", "body"}, {"type", "editor"}});
    // Changes the order of the fields besides adding one, so the replay has to restore positions
    // as well as content.
    std::swap(fields[1], fields[2]);
    auto patched = Call(port, "PATCH", "/api/collections/posts",
                        json::serialize(json::object{{"fields", fields}, {"viewRule", ""}}), token);
    ASSERT_EQ(patched.status, 200) << patched.body;
    // The file for a rename carries the new name, so the list below expects updated_articles and
    // not a second updated_posts.
    auto renamed = Call(port, "PATCH", "/api/collections/posts", R"({"name":"articles"})", token);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // Created and deleted again, so that the replay has to run a deletion as well and must end
    // without this collection.
    auto load = Call(port, "POST", "/api/collections", R"({"name":"LoadTest","type":"base"})", token);
    ASSERT_EQ(load.status, 200) << load.body;
    EXPECT_EQ(Call(port, "DELETE", "/api/collections/LoadTest", "", token).status, 204);
    // An import goes through another endpoint than the single changes above, yet its new
    // collection must be recorded in the same way.
    auto imported = Call(port, "PUT", "/api/collections/import",
                         R"({"collections":[{"name":"tags","type":"base","fields":[{"name":"label","type":"text"}]}]})",
                         token);
    ASSERT_EQ(imported.status, 204) << imported.body << backend.output();
    // A change that changes nothing writes no file.
    EXPECT_EQ(Call(port, "PATCH", "/api/collections/tags", "{}", token).status, 200);

    files = Files(backend.data_dir() / "../kl_migrations");
    // The contents are read into memory while the first backend still exists. The names stay
    // relative to the data directory, the form in which ApiBackend takes extra files.
    for (const auto& file : files) copies.emplace_back("../kl_migrations/" + file, Read(backend.data_dir() / "../kl_migrations" / file));
    // Taken after the last change, so these are the final states. "members" was never changed
    // after setup and covers a collection with a creation file alone.
    for (const char* name : {"articles", "members", "tags"}) expected.emplace_back(name, Schema(port, token, name));

    // Every file is recorded as applied.
    auto up = Backend(backend.data_dir(), {"migrate", "up"});
    EXPECT_NE(up.out.find("No new migrations to apply."), std::string::npos) << up.out << up.err;
  }

  // In the order the changes were made. The name with capitals appears with an underscore at its
  // end.
  const std::vector<std::string> actions = {"created_posts", "created_members", "updated_posts", "updated_articles",
                                            "created_LoadTest_", "deleted_LoadTest_", "created_tags"};
  // Seven files are expected. The empty PATCH of "tags" would show up here as an eighth. The
  // assertion also keeps the loop below from indexing past `actions`.
  ASSERT_EQ(files.size(), actions.size()) << ::testing::PrintToString(files);
  for (size_t i = 0; i < files.size(); ++i) {
    // Each file is matched with the action at the same position, so this checks the order too.
    // Changes within one second share the ten digits, which leaves the six digits after them to
    // keep the order.
    EXPECT_TRUE(std::regex_match(files[i], std::regex(R"(\d{10}_\d{6}_)" + actions[i] + R"(\.js)")))
        << i << ": " << files[i];
  }

  // Starts with a superuser and no collections of its own, so whatever matches below was built by
  // the copied files.
  ApiBackend replayed(kRootOnly, copies);
  ASSERT_EQ(replayed.error(), "") << replayed.output();
  for (const auto& [name, schema] : expected) {
    EXPECT_EQ(Schema(replayed.port(), replayed.root_token(), name), schema) << name;
  }
  // LoadTest was deleted and posts was renamed, so neither name may be left after the replay.
  EXPECT_EQ(Schema(replayed.port(), replayed.root_token(), "LoadTest"), json::value(404));
  EXPECT_EQ(Schema(replayed.port(), replayed.root_token(), "posts"), json::value(404));
}

TEST_F(MigrationsBlackboxTest, AFailedMigrationWriteLeavesNoCollectionChange) {
  ScopedEnv automigrate("ORVELL_AUTOMIGRATE", "1");
  ApiBackend backend(kRootOnly, std::vector<std::pair<std::string, std::string>>{});
  ASSERT_EQ(backend.error(), "") << backend.output();
  fs::path dir = backend.data_dir() / "../kl_migrations";
  // A plain file in place of the directory makes every write below it fail. The directory has to
  // go first, since a stream cannot open a directory for writing.
  fs::remove_all(dir);
  std::ofstream(dir) << "not a directory";

  auto created = Call(backend.port(), "POST", "/api/collections", R"({"name":"orphans","type":"base"})",
                      backend.root_token());
  EXPECT_EQ(created.status, 400) << created.body;
  // The request failed because of the file, and the collection itself must be gone as well, or the
  // database would hold a change that no migration describes.
  EXPECT_EQ(Call(backend.port(), "GET", "/api/collections/orphans", "", backend.root_token()).status, 404);
  // The reason is logged at error level.
  bool logged = false;
  // The log entry may become readable only after the response has been sent, so the logs are asked
  // for repeatedly, for up to 15 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       !logged && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    auto logs = Call(backend.port(), "GET", "/api/logs?filter=" + std::string("(level=8)"), "", backend.root_token());
    logged = logs.body.find("Failed to write the automigrate migration file") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  // Removes the obstacle but does not make the directory again; the backend has to do that itself.
  // Using the same name once more also shows that the failed attempt left nothing behind that
  // would clash.
  fs::remove(dir);
  created = Call(backend.port(), "POST", "/api/collections", R"({"name":"orphans","type":"base"})",
                 backend.root_token());
  EXPECT_EQ(created.status, 200) << created.body;
  // One file for the second request, and none from the first.
  EXPECT_EQ(Files(dir).size(), 1u);
}

// The declarations file is written at start and replaced only when its
// version mark (the first 13 bytes) differs from the program's.
TEST_F(MigrationsBlackboxTest, TypesFileIsRefreshedByItsVersionMark) {
  TempDir dir;
  fs::path types = dir / "kl_data" / "types.d.ts";
  ASSERT_EQ(Backend(dir / "kl_data", {"migrate", "up"}).exit_code, 0);
  std::string written = Read(types);
  // The mark is two slashes, a space and ten digits, which makes the 13 characters that the cuts
  // below keep.
  EXPECT_TRUE(std::regex_search(written, std::regex(R"(^// \d{10}\n)"))) << written.substr(0, 40);
  for (const char* declared : {"declare function migrate(", "declare function routerAdd(", "declare var $app: {",
                               "declare function onRecordCreateRequest(", "declare var __hooks: any;"}) {
    EXPECT_NE(written.find(declared), std::string::npos) << declared;
  }

  // Keeps the mark but replaces the rest. As the mark still matches, the next start must leave the
  // edited text alone, which shows that the content itself is not compared.
  std::ofstream(types, std::ios::trunc) << written.substr(0, 13) << "\n// edited\n";
  ASSERT_EQ(Backend(dir / "kl_data", {"migrate", "up"}).exit_code, 0);
  EXPECT_EQ(Read(types), written.substr(0, 13) + "\n// edited\n");

  // A different mark makes the next start write the whole file again, so it must equal the first
  // version byte for byte.
  std::ofstream(types, std::ios::trunc) << "// 0000000000\n";
  ASSERT_EQ(Backend(dir / "kl_data", {"migrate", "up"}).exit_code, 0);
  EXPECT_EQ(Read(types), written);
}

}  // namespace
}  // namespace orvell::testing
