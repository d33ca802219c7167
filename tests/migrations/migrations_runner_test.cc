/*
 * Runs the migrations runner against two fresh database files and checks both its direct calls and
 * its console command. Each test fills a list with small migrations, hands it to a runner together
 * with the fixture's application, and then compares the returned names or printed text with the
 * rows of the "_migrations" table. Most migrations create a table of their own, so a wrong repeat
 * or a missing rollback shows up in the schema as well as in the history.
 */
#include "migrations/migrations_runner.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_app.h"
#include "hook/app_hooks.h"
#include "support/temp_dir.h"

namespace orvell::migrations {
namespace {

using Files = std::vector<std::string>;

class MigrationsRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = Database::Open((dir_ / "data.db").string(), {});
    auto aux = Database::Open((dir_ / "auxiliary.db").string(), {});
    ASSERT_TRUE(data && aux);
    data_ = std::move(*data);
    aux_ = std::move(*aux);
    // The application is built from both databases and the hooks, so it is declared after them and
    // destroyed before them.
    app_ = std::make_unique<BasicDbApp>(*data_, *aux_, hooks_);
  }

  // A migration that creates (and on down drops) a table named after it.
  static MigrationFunc Exec(std::string sql) {
    // The SQL is captured by value because the function runs long after Exec has returned.
    return [sql](DbApp& app) -> Result<void> {
      auto done = app.DB().NewQuery(sql).Execute();
      if (!done) return Fail(done.error());
      return {};
    };
  }
  // The file name serves as the migration's identifier and as part of the table name: "a" gives
  // t_a. The final null means that there is no condition for applying it again.
  static Migration TableMigration(const std::string& file) {
    std::string table = "t_" + file;
    return Migration{Exec("CREATE TABLE {{" + table + "}} (id TEXT)"), Exec("DROP TABLE {{" + table + "}}"), file,
                     nullptr};
  }

  Files StoredFiles() {
    auto rows = app_->DB().Select({"[[file]]"}).From("_migrations").OrderBy("[[file]] ASC").Column();
    // A failed query gives a marker entry, so it cannot pass for an empty history.
    return rows ? *rows : Files{"<error>"};
  }

  // Runs the console command with `answer` as standard input; returns stdout.
  std::string RunCommand(MigrationsRunner& runner, std::vector<std::string> args, const std::string& answer) {
    // Mode "r" does not write to the buffer, which makes the const_cast acceptable. An empty
    // answer may yield a null stream, in which case standard input is used.
    std::FILE* in = fmemopen(const_cast<char*>(answer.data()), answer.size(), "r");
    char* out_buffer = nullptr;
    std::size_t out_size = 0;
    std::FILE* out = open_memstream(&out_buffer, &out_size);
    std::FILE* err = std::fopen("/dev/null", "w");
    auto result = runner.Run(args, in ? in : stdin, out, err);
    // The buffer and size of a memory stream are dependable only after a flush or close, so this
    // comes before they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    if (in) std::fclose(in);
    std::fclose(err);
    std::string printed(out_buffer, out_size);
    free(out_buffer);
    return result ? printed : "error: " + result.error().message();
  }

  testing::TempDir dir_;
  AppHooks hooks_;
  std::unique_ptr<Database> data_;
  std::unique_ptr<Database> aux_;
  std::unique_ptr<BasicDbApp> app_;
};

TEST_F(MigrationsRunnerTest, AppliesInIdentifierOrderOnce) {
  MigrationsList list;
  // Added out of order on purpose; the runner applies them as a, b, c.
  for (const char* file : {"b", "a", "c"}) list.Add(TableMigration(file));
  MigrationsRunner runner(*app_, list);
  auto applied = runner.Up();
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(*applied, (Files{"a", "b", "c"}));
  auto again = runner.Up();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(RunCommand(runner, {"up"}, ""), "No new migrations to apply.\n");
  EXPECT_EQ(StoredFiles(), (Files{"a", "b", "c"}));
}

TEST_F(MigrationsRunnerTest, AFailingMigrationLeavesNothingOfTheRun) {
  MigrationsList list;
  list.Add(TableMigration("a"));
  list.Add(TableMigration("b"));
  // "c" sorts last, so a and b have already run when it fails and there is something to roll back.
  list.Register([](DbApp&) -> Result<void> { return Fail("boom"); }, nullptr, "c");
  MigrationsRunner runner(*app_, list);
  auto applied = runner.Up();
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "failed to apply migration c: boom");
  // A missing history table would give the marker entry, so this also shows that the table
  // outlives the failed run.
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_FALSE(app_->DB().NewQuery("SELECT * FROM t_a").Execute()) << "the first migration was rolled back";
}

TEST_F(MigrationsRunnerTest, ReapplyConditionAndDown) {
  MigrationsList list;
  int runs = 0;
  list.Add(Migration{[&](DbApp&) -> Result<void> {
                       ++runs;
                       return {};
                     },
                     nullptr, "a", [](DbApp&, MigrationsRunner&, std::string_view) -> Result<bool> { return true; }});
  list.Add(TableMigration("b"));
  MigrationsRunner runner(*app_, list);
  ASSERT_TRUE(runner.Up());
  ASSERT_TRUE(runner.Up());
  // The condition returns true, so "a" runs in both calls although it is already recorded. "b" has
  // no condition; running it again would fail because t_b exists.
  EXPECT_EQ(runs, 2);

  // A bare newline counts as a refusal, and the history stays as it was.
  EXPECT_EQ(RunCommand(runner, {"down"}, "\n"), "The command has been cancelled\n");
  EXPECT_EQ(StoredFiles(), (Files{"a", "b"}));
  // -1 reverts everything applied. "a" comes first here although "b" has the higher identifier;
  // "a" was also the one that ran again in the second Up. Its missing down function does not keep
  // it from being reverted.
  EXPECT_EQ(RunCommand(runner, {"down", "-1"}, "y\n"), "Reverted a\nReverted b\n");
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_EQ(RunCommand(runner, {"bogus"}, ""), "error: unsupported command: \"bogus\"");
}

TEST_F(MigrationsRunnerTest, HistorySyncDropsUnknownRecords) {
  MigrationsList list;
  list.Add(TableMigration("a"));
  MigrationsRunner runner(*app_, list);
  ASSERT_TRUE(runner.Up());
  // Adds a history row that no migration in the list matches; the sync removes it and keeps "a".
  ASSERT_TRUE(app_->DB().Insert("_migrations", {{"file", DbValue(std::string("gone"))}, {"applied", DbValue(int64_t{1})}}).Execute());
  EXPECT_EQ(RunCommand(runner, {"history-sync"}, ""), "The _migrations table was synced with the available migrations.\n");
  EXPECT_EQ(StoredFiles(), (Files{"a"}));
}

}  // namespace
}  // namespace orvell::migrations
