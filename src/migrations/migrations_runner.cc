/*
 * Compares the migration list with a table of applied identifiers: Up runs and records what the
 * table lacks, Down runs the down functions and deletes the records. Both create the table first,
 * then do their work through the app passed into the transaction callback, so a migration's
 * changes and its record succeed or fail together. Run maps console commands to these methods and
 * prints the outcome, asking through Confirm before it reverts. The app and the list are held by
 * reference and must outlive the runner.
 */
#include "migrations/migrations_runner.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "db/db_app.h"
#include "db/persistence.h"

namespace orvell::migrations {
namespace {

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prints one result line, green on a terminal.
void PrintSuccess(std::FILE* out, const std::string& line) {
  bool color = isatty(fileno(out)) != 0;
  std::fprintf(out, color ? "\x1b[32m%s\x1b[0m\n" : "%s\n", line.c_str());
}

// Runs `fn` inside a transaction on the auxiliary database and, within it,
// one on the main database.
Result<void> InBothTransactions(DbApp& app, const TransactionFunc& fn) {
  // The inner result is also the outer callback's result, so a failure on the main database
  // reaches the auxiliary transaction too.
  return AuxRunInTransaction(app, [&](DbApp& aux_tx) { return RunInTransaction(aux_tx, fn); });
}

}  // namespace

MigrationsRunner::MigrationsRunner(DbApp& app, const MigrationsList& list, std::string table)
    : app_(app), list_(list), table_(std::move(table)) {}

Result<void> MigrationsRunner::EnsureTable() {
  // Run and the methods it calls all ask for the table; the flag makes the repeats free. It is set
  // only after success, so a failed creation is tried again.
  if (table_created_) return {};
  auto created = app_.DB()
                     .NewQuery("CREATE TABLE IF NOT EXISTS {{" + table_ +
                               "}} (file VARCHAR(255) PRIMARY KEY NOT NULL, applied INTEGER NOT NULL)")
                     .Execute();
  if (!created) return Fail(created.error());
  table_created_ = true;
  return {};
}

// Reads through the transaction's app and therefore sees records written earlier in the same run.
// If the list holds an identifier twice, the second entry counts as applied.
Result<bool> MigrationsRunner::IsApplied(DbApp& tx, const std::string& file) {
  auto rows = tx.DB().Select({"1"}).From(table_).AndWhere("[[file]] = {:file}", {{"file", file}}).Limit(1).Column();
  if (!rows) return Fail(rows.error());
  return !rows->empty();
}

Result<std::vector<std::string>> MigrationsRunner::Up() {
  if (auto ready = EnsureTable(); !ready) return Fail(ready.error());
  std::vector<std::string> applied;
  auto run = InBothTransactions(app_, [&](DbApp& tx) -> Result<void> {
    for (const auto& migration : list_.Items()) {
      auto is_applied = IsApplied(tx, migration.file);
      if (!is_applied) return Fail(is_applied.error());
      if (*is_applied) {
        if (!migration.reapply_condition) continue;
        auto again = migration.reapply_condition(tx, *this, migration.file);
        if (!again) return Fail(again.error());
        if (!*again) continue;
        // The old record has to go first: the identifier is the primary key, so the insert below
        // would otherwise conflict. The migration also gets a new time and becomes one of the
        // latest applied.
        auto removed = tx.DB().Delete(table_, "[[file]] = {:file}", {{"file", migration.file}}).Execute();
        if (!removed) return Fail(removed.error());
      }
      // A migration without an up function is still recorded as applied.
      if (migration.up) {
        if (auto up = migration.up(tx); !up)
          return Fail(up.error().Wrap("failed to apply migration " + migration.file));
      }
      auto saved =
          tx.DB().Insert(table_, {{"file", DbValue(migration.file)}, {"applied", DbValue(NowMicros())}}).Execute();
      if (!saved) return Fail(saved.error().Wrap("failed to save applied migration info for " + migration.file));
      applied.push_back(migration.file);
    }
    return {};
  });
  if (!run) return Fail(run.error());
  return applied;
}

Result<std::vector<std::string>> MigrationsRunner::LastAppliedMigrations(int count) {
  if (count <= 0) return std::vector<std::string>{};
  std::vector<std::string> files;
  Params params;
  std::string placeholders;
  for (std::size_t i = 0; i < list_.Items().size(); ++i) {
    std::string name = "f" + std::to_string(i);
    // Builds one named placeholder per listed migration, such as "{:f0}, {:f1}" for two, with
    // matching entries in params.
    placeholders += (i ? ", {:" : "{:") + name + "}";
    params.push_back({name, DbValue(list_.Items()[i].file)});
  }
  // An empty list would produce an empty IN () condition, so the query is skipped.
  if (params.empty()) return files;
  // Times are compared as text padded with zeros to 16 digits, so a shorter stored value such as
  // 1700000000 ranks as 1700000000000000 beside microsecond values. Equal times are ordered by
  // identifier, the greatest first.
  auto rows = app_.DB()
                  .Select({"[[file]]"})
                  .From(table_)
                  .AndWhere("[[applied]] IS NOT NULL AND [[file]] IN (" + placeholders + ")", std::move(params))
                  .OrderBy("substr(applied||'0000000000000000', 0, 17) DESC")
                  .OrderBy("[[file]] DESC")
                  .Limit(count)
                  .Column();
  if (!rows) return Fail(rows.error());
  return *rows;
}

Result<std::vector<std::string>> MigrationsRunner::Down(int count) {
  if (auto ready = EnsureTable(); !ready) return Fail(ready.error());
  auto last = LastAppliedMigrations(count);
  if (!last) return Fail(last.error());
  std::vector<std::string> reverted;
  auto run = InBothTransactions(app_, [&](DbApp& tx) -> Result<void> {
    // The identifiers come latest first, so migrations are undone in the reverse of the order they
    // were applied.
    for (const auto& file : *last) {
      if (static_cast<int>(reverted.size()) >= count) break;
      auto migration = std::find_if(list_.Items().begin(), list_.Items().end(),
                                    [&](const Migration& m) { return m.file == file; });
      if (migration == list_.Items().end()) continue;
      // Without a down function there is nothing to run, but the record is still deleted and the
      // identifier reported as reverted.
      if (migration->down) {
        if (auto down = migration->down(tx); !down) return Fail(down.error().Wrap("failed to revert migration " + file));
      }
      auto removed = tx.DB().Delete(table_, "[[file]] = {:file}", {{"file", file}}).Execute();
      if (!removed) return Fail(removed.error().Wrap("failed to save reverted migration info for " + file));
      reverted.push_back(file);
    }
    return {};
  });
  if (!run) return Fail(run.error());
  return reverted;
}

// Only the records are deleted; no down function runs, so whatever those migrations changed in the
// databases stays.
Result<void> MigrationsRunner::RemoveMissingAppliedMigrations() {
  if (auto ready = EnsureTable(); !ready) return ready;
  auto stored = app_.DB().Select({"[[file]]"}).From(table_).Column();
  if (!stored) return Fail(stored.error());
  std::set<std::string> known;
  for (const auto& migration : list_.Items()) known.insert(migration.file);
  for (const auto& file : *stored) {
    if (known.count(file)) continue;
    auto removed = app_.DB().Delete(table_, "[[file]] = {:file}", {{"file", file}}).Execute();
    if (!removed) return Fail(removed.error());
  }
  return {};
}

bool Confirm(const std::string& question, bool default_yes, std::FILE* in, std::FILE* err) {
  while (true) {
    std::fprintf(err, "%s (%s) ", question.c_str(), default_yes ? "Y/n" : "y/N");
    std::fflush(err);
    std::string line;
    // An int, because EOF must remain distinct from every byte value.
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    auto first = line.find_first_not_of(" \t\r");
    auto last = line.find_last_not_of(" \t\r");
    std::string answer = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    for (char& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (answer.empty()) return default_yes;
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    // Unrecognised text normally repeats the question, but at the end of input no further answer
    // can come. "maybe" followed by EOF therefore gives the default instead of looping forever.
    if (c == EOF) return default_yes;
  }
}

Result<void> MigrationsRunner::Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                   std::FILE* err) {
  // Needed here as well because "down" queries the table through LastAppliedMigrations, which does
  // not create it, before Down is called.
  if (auto ready = EnsureTable(); !ready) return ready;
  std::string command = args.empty() ? "up" : args[0];
  if (command == "up") {
    auto applied = Up();
    if (!applied) return Fail(applied.error());
    if (applied->empty()) PrintSuccess(out, "No new migrations to apply.");
    for (const auto& file : *applied) PrintSuccess(out, "Applied " + file);
    return {};
  }
  if (command == "down") {
    int count = 1;
    if (args.size() > 1) {
      try {
        // "down" alone reverts one and "down 3" up to three. Text that is not a number, or one too
        // large for an int, gives 0 and so reverts nothing.
        count = std::stoi(args[1]);
      } catch (...) {
        count = 0;
      }
      // A negative count means all: "down -1" with five listed migrations becomes 5.
      if (count < 0) count = static_cast<int>(list_.Items().size());
    }
    // This is a preview for the question; Down repeats the query once the user has agreed.
    auto last = LastAppliedMigrations(count);
    if (!last) return Fail(last.error());
    std::string names;
    for (std::size_t i = 0; i < last->size(); ++i) names += (i ? "\n" : "") + (*last)[i];
    // The default is no, so an empty answer or closed input cancels. Cancelling returns success,
    // not an error.
    if (!Confirm(fmt::format("\n{}\nDo you really want to revert the last {} applied migration(s)?", names, count),
                 false, in, err)) {
      std::fprintf(out, "The command has been cancelled\n");
      return {};
    }
    auto reverted = Down(count);
    if (!reverted) return Fail(reverted.error());
    if (reverted->empty()) PrintSuccess(out, "No migrations to revert.");
    for (const auto& file : *reverted) PrintSuccess(out, "Reverted " + file);
    return {};
  }
  if (command == "history-sync") {
    if (auto synced = RemoveMissingAppliedMigrations(); !synced) return synced;
    PrintSuccess(out, "The " + table_ + " table was synced with the available migrations.");
    return {};
  }
  return Fail("unsupported command: " + Quote(command));
}

}  // namespace orvell::migrations
