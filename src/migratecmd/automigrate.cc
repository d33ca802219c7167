/*
 * Writes a migration for collection changes made through API requests. Each handler takes the
 * stored state before the change, runs the rest of the hook chain inside a transaction, reads the
 * state again through that transaction and turns the difference into a file plus a row in the
 * migrations table. The row rolls back with the transaction, but the file does not, so a
 * completion callback removes it on failure. All handlers share one state object and thereby one
 * sequence of file names.
 */
#include "migratecmd/automigrate.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "apis/collection_events.h"
#include "core/app.h"
#include "core/app_transaction.h"
#include "db/errors.h"
#include "migratecmd/migration_files.h"
#include "migratecmd/templates.h"

namespace orvell::migratecmd {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Files that share one name sequence.
struct Automigrator {
  AutomigrateConfig config;
  MigrationNames names;
};

constexpr int kNameAttempts = 16;

using Data = std::optional<json::object>;

// Empty when there is no data or its "name" is not a string.
std::string NameOf(const Data& data) {
  const auto* name = data ? data->if_contains("name") : nullptr;
  return name && name->is_string() ? std::string(name->as_string()) : std::string();
}

// The migration of the change from `old_data` to `new_data`, written into
// the migrations directory and recorded as applied on `tx`. No difference
// writes nothing.
Result<void> WriteMigration(Automigrator& state, App& tx, const Data& old_data, const Data& new_data) {
  // The missing side decides the action: no old data is a creation, no new data a deletion.
  std::string action = !old_data ? "created" : (!new_data ? "deleted" : "updated");
  // The new name is used while there is one, so renaming "a" to "b" gives "updated_b"; a deletion
  // falls back to the old name.
  std::string base = AutomigrateName(action, NameOf(new_data ? new_data : old_data));
  const std::string& lang = state.config.lang;

  std::error_code ec;
  fs::create_directories(state.config.dir, ec);
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("failed to create migration dir"));

  std::string file;
  fs::path path;
  // Each attempt renders the content again, because the template is given the file name and that
  // changes with every try.
  for (int attempt = 0;; ++attempt) {
    file = state.names.Next(base, lang);
    auto content = DiffTemplate(lang, old_data ? &*old_data : nullptr, new_data ? &*new_data : nullptr, file);
    if (!content) return Fail(content.error().Wrap("failed to resolve template"));
    // An empty result means no difference: return before a file or a row is made.
    if (!*content) return {};
    path = fs::path(state.config.dir) / file;
    auto written = WriteNewFile(path, **content);
    if (written) break;
    // Another process took the name: the next one is later still.
    if (written.error().os_code() != EEXIST || attempt + 1 >= kNameAttempts) {
      return Fail(written.error().Wrap("failed to save automigrate file"));
    }
  }
  if (TxAppInfo* info = tx.TxInfo()) {
    // Registered right after the file exists and before the queries below, so a failure in one of
    // them removes the file too. `path` is captured by value because the callback runs after this
    // function has returned.
    info->OnComplete([path](const Error* tx_error) -> Result<void> {
      std::error_code ignored;
      if (tx_error != nullptr) fs::remove(path, ignored);
      return {};
    });
  }

  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // Made on demand through the same transaction, as the table may not exist yet.
  auto table = tx.DB()
                   .NewQuery("CREATE TABLE IF NOT EXISTS {{_migrations}} (file VARCHAR(255) PRIMARY KEY NOT NULL, "
                             "applied INTEGER NOT NULL)")
                   .Execute();
  if (!table) return Fail(table.error().Wrap("failed to save automigrate file"));
  auto recorded = tx.DB()
                      .NewQuery("INSERT INTO {{_migrations}} ([[file]], [[applied]]) VALUES ({:file}, {:applied})")
                      .Bind({{"file", DbValue(file)}, {"applied", DbValue(static_cast<int64_t>(micros))}})
                      .Execute();
  if (!recorded) return Fail(recorded.error().Wrap("failed to save automigrate file"));
  return {};
}

// The stored version of the collection `id`; absent when there is none.
Result<Data> Stored(App& app, const std::string& id) {
  if (id.empty()) return Data();
  auto found = app.FindCollectionByNameOrId(id);
  if (found) {
    // The lookup also matches names. A collection that is merely named like `id` is a different
    // one and counts as absent.
    if ((*found)->id() != id) return Data();
    return Data(TemplateData(**found));
  }
  // No row is an ordinary answer, as after a deletion; other errors are passed on.
  if (IsNoRows(found.error())) return Data();
  return std::unexpected(found.error());
}

Result<std::map<std::string, json::object>> StoredAll(App& app) {
  auto all = app.FindAllCollections();
  if (!all) return std::unexpected(all.error());
  std::map<std::string, json::object> out;
  // Keyed by id, so a renamed collection is compared with its former self and not seen as a
  // deletion and a creation.
  for (const auto& collection : *all) out[collection->id()] = TemplateData(*collection);
  return out;
}

// Runs `chain` (the rest of the request's hook chain, which saves the
// change) and `after` in one transaction, with the transactional
// application as the request's application meanwhile.
template <class EventT>
Result<void> InTransaction(EventT& e, const std::function<Result<void>(App& tx)>& after) {
  App* base = e.request->app;
  auto result = RunInAppTransaction(*base, [&](App& tx) -> Result<void> {
    // The rest of the chain has to save through `tx`; otherwise the change would lie outside the
    // transaction and `after` could not roll it back. The base application is put back before the
    // result is looked at, so a failed chain does not leave the request pointing at `tx`.
    e.request->app = &tx;
    auto done = e.Next();
    e.request->app = base;
    if (!done) return done;
    return after(tx);
  });
  e.request->app = base;
  return result;
}

// A failure to write the migration fails the request (the change is rolled
// back); the log says why.
Result<void> Logged(App& app, Result<void> written) {
  // Passes the result through unchanged, so the caller still fails.
  if (!written) app.Logger().Error("Failed to write the automigrate migration file", {{"error", written.error()}});
  return written;
}

// The old state must be read before the chain runs, since the chain overwrites it. A creation has
// none and skips the lookup. A deletion needs no flag: the second lookup finds nothing, and that
// absence marks it.
Result<void> OnCollectionChange(Automigrator& state, CollectionRequestEvent& e, bool is_new) {
  Data old_data;
  if (!is_new) {
    auto stored = Stored(*e.request->app, e.collection->id());
    if (!stored) return std::unexpected(stored.error());
    old_data = std::move(*stored);
  }
  return InTransaction(e, [&](App& tx) -> Result<void> {
    auto new_data = Stored(tx, e.collection->id());
    if (!new_data) return std::unexpected(new_data.error());
    return Logged(tx, WriteMigration(state, tx, old_data, *new_data));
  });
}

// Compares full snapshots, as an import can touch many collections. The first loop covers updates
// and deletions, the second creations. With ids a and b before and b and c after, a is deleted, b
// is updated (a file only if it differs) and c is created. The first failure ends the import and
// rolls all of it back.
Result<void> OnImport(Automigrator& state, CollectionsImportRequestEvent& e) {
  auto before = StoredAll(*e.request->app);
  if (!before) return std::unexpected(before.error());
  return InTransaction(e, [&](App& tx) -> Result<void> {
    auto after = StoredAll(tx);
    if (!after) return std::unexpected(after.error());
    for (const auto& [id, old_data] : *before) {
      auto now = after->find(id);
      Data new_data = now == after->end() ? Data() : Data(now->second);
      if (auto written = Logged(tx, WriteMigration(state, tx, old_data, new_data)); !written) return written;
    }
    for (const auto& [id, new_data] : *after) {
      if (before->contains(id)) continue;
      if (auto written = Logged(tx, WriteMigration(state, tx, Data(), new_data)); !written) return written;
    }
    return {};
  });
}

}  // namespace

void BindAutomigrate(App& app, AutomigrateConfig config) {
  // The handlers capture this pointer by value, which keeps the state alive after this function
  // returns.
  auto state = std::make_shared<Automigrator>();
  state->config = std::move(config);
  auto& hooks = app.Hooks();
  hooks.OnCollectionCreateRequest().BindFunc(
      [state](CollectionRequestEvent& e) { return OnCollectionChange(*state, e, true); });
  hooks.OnCollectionUpdateRequest().BindFunc(
      [state](CollectionRequestEvent& e) { return OnCollectionChange(*state, e, false); });
  hooks.OnCollectionDeleteRequest().BindFunc(
      [state](CollectionRequestEvent& e) { return OnCollectionChange(*state, e, false); });
  hooks.OnCollectionsImportRequest().BindFunc(
      [state](CollectionsImportRequestEvent& e) { return OnImport(*state, e); });
}

}  // namespace orvell::migratecmd
