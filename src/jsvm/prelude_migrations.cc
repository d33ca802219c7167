// The script side of migration interpreters.

#include "jsvm/migrations.h"
#include "jsvm/prelude.h"

namespace orvell::jsvm {
namespace {

// Runs after the core piece. Collections reach migrations as plain data
// objects; `Collection`, `Field` and `unmarshal` are defined here only when
// no other piece defines them, so a migration file written for the full
// model bindings runs either way.
constexpr std::string_view kMigrationScript = R"JS("use strict";
(() => {
const { N, define } = __kl;
for (const name of ["$app", "$apis", "cronAdd", "cronRemove", "Middleware", "__enterRun", "__leaveRun", "__event"]) {
  delete globalThis[name];
}

const data = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

if (typeof globalThis.Field === "undefined") {
  define("Field", class Field {
    constructor(fieldData) { Object.assign(this, data(fieldData ?? {})); }
  });
}

if (typeof globalThis.FieldsList === "undefined") {
  class FieldsList extends Array {
    static get [Symbol.species]() { return Array; }
    getById(id) { return this.find((f) => f.id === id) ?? null; }
    getByName(name) { return this.find((f) => f.name === name) ?? null; }
    removeById(id) { const i = this.findIndex((f) => f.id === id); if (i >= 0) this.splice(i, 1); }
    removeByName(name) { const i = this.findIndex((f) => f.name === name); if (i >= 0) this.splice(i, 1); }
    // A field whose id (else name) is already in the list replaces it.
    add(...fields) { for (const f of fields) this.addAt(this.length, f); }
    addAt(position, ...fields) {
      let at = Math.max(0, Math.min(Number(position) || 0, this.length));
      for (const f of fields) {
        const field = f instanceof Field ? f : new Field(f);
        const same = this.findIndex((g) => (field.id ? g.id === field.id : g.name === field.name));
        if (same >= 0) {
          this.splice(same, 1);
          if (same < at) at--;
        }
        this.splice(at, 0, field);
        at++;
      }
    }
  }
  define("FieldsList", FieldsList);
}

if (typeof globalThis.unmarshal === "undefined") {
  define("unmarshal", (source, destination) => {
    const decoded = data(source);
    if (decoded === null || typeof decoded !== "object" || destination === null || typeof destination !== "object") {
      throw new Error("unmarshal: the data and the destination must be objects");
    }
    for (const [key, value] of Object.entries(decoded)) {
      if (key === "fields" && Array.isArray(value)) {
        const fields = new FieldsList();
        fields.add(...value);
        destination.fields = fields;
      } else {
        destination[key] = value;
      }
    }
    return destination;
  });
}

if (typeof globalThis.Collection === "undefined") {
  define("Collection", class Collection {
    constructor(collectionData) {
      this.fields = new FieldsList();
      unmarshal(collectionData ?? {}, this);
    }
  });
}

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

std::string MigrationPrelude() { return LazyPreludeInstaller(false) + "\n" + std::string(kMigrationScript); }

}  // namespace orvell::jsvm
