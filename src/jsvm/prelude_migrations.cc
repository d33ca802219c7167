// The script side of migration interpreters.

#include "jsvm/migrations.h"
#include "jsvm/prelude.h"

namespace orvell::jsvm {
namespace {

// Runs after the core piece and the lazy pieces. Collections reach
// migrations as `Collection` values of the models piece.
constexpr std::string_view kMigrationScript = R"JS("use strict";
(() => {
const { N, define } = __kl;
for (const name of ["$app", "$apis", "cronAdd", "cronRemove", "Middleware", "__enterRun", "__leaveRun", "__event"]) {
  delete globalThis[name];
}

const data = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

const collectionOf = (found) => (found === null ? null : new Collection(found));

const query = (token, sql, params) => Object.freeze({
  bind: (more) => query(token, sql, { ...params, ...data(more ?? {}) }),
  execute: () => N("migrations.exec", token, sql, params),
});

const migrationApp = (token) => {
  const base = __kl.appProxy(token);
  return Object.freeze({
    isDev: base.isDev,
    dataDir: base.dataDir,
    findRecordById: base.findRecordById,
    findCollectionByNameOrId: (nameOrId) => collectionOf(N("app.findCollectionByNameOrId", token, String(nameOrId))),
    save: (collection) => {
      const saved = N("migrations.saveCollection", token, data(collection));
      if (collection !== null && typeof collection === "object" && !Object.isFrozen(collection)) {
        try { unmarshal(saved, collection); } catch (_) { /* the stored form is what counts */ }
      }
    },
    delete: (collection) => {
      N("migrations.deleteCollection", token, typeof collection === "string" ? collection : data(collection));
    },
    importCollections: (collections, deleteMissing) => {
      N("migrations.importCollections", token, data(collections), !!deleteMissing);
    },
    db: () => Object.freeze({ newQuery: (sql) => query(token, String(sql), {}) }),
  });
};

const registered = [];
define("migrate", (up, down) => {
  for (const [what, fn] of [["up", up], ["down", down]]) {
    if (fn !== undefined && fn !== null && typeof fn !== "function") {
      throw new Error("migrate: the " + what + " migration must be a function");
    }
  }
  registered.push({ up, down });
});
define("__migrationCount", () => registered.length);
define("__runMigration", (index, kind, token) => {
  const fn = registered[index] && registered[index][kind];
  if (typeof fn !== "function") return null;
  const result = fn(migrationApp(token));
  return result instanceof Error || result instanceof Promise ? result : null;
});
})();
)JS";

}  // namespace

// Arguments reach the natives as JSON copies made by data(), so functions and undefined properties
// are lost, and a missing value arrives as null. save() then decodes the stored form back onto the
// caller's object. A frozen object is left as it was, and an error in that last step is swallowed
// because the save itself has already gone through. bind() returns a new query rather than
// changing the old one, and later values win: bind({a: 1}).bind({a: 2}) executes with a = 2.
std::string_view MigrationPrelude() { return kMigrationScript; }

}  // namespace orvell::jsvm
