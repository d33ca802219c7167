#include "jsvm/prelude.h"

namespace orvell::jsvm {

// The core of the script side of the bindings: what every run needs (its
// event, $app and the record proxies) and the lazy-piece machinery. Native
// state is reached only through __native with the run's token, so proxies
// kept past their run fail cleanly (see RunContext).
std::string_view CorePrelude() {
  return R"JS("use strict";
(() => {
const N = __native;
const define = (name, value) => Object.defineProperty(globalThis, name, { value, writable: true, configurable: true });

// Records reach script as proxies of the run's record table; the methods
// live on one prototype so a proxy costs one small object.
const recordMethods = {
  get(key) { return N("record.get", this.__token, this.__index, String(key)); },
  set(key, value) { N("record.set", this.__token, this.__index, String(key), value === undefined ? null : value); },
  getString(key) { return N("record.call", this.__token, this.__index, "getString", String(key)); },
  getInt(key) { return N("record.call", this.__token, this.__index, "getInt", String(key)); },
  getFloat(key) { return N("record.call", this.__token, this.__index, "getFloat", String(key)); },
  getBool(key) { return N("record.call", this.__token, this.__index, "getBool", String(key)); },
  getDateTime(key) { return N("record.call", this.__token, this.__index, "getDateTime", String(key)); },
  getStringSlice(key) { return N("record.call", this.__token, this.__index, "getStringSlice", String(key)); },
  load(data) { N("record.call", this.__token, this.__index, "load", data ?? {}); },
  original() { return recordProxy(this.__token, N("record.call", this.__token, this.__index, "original")); },
  fresh() { return recordProxy(this.__token, N("record.call", this.__token, this.__index, "fresh")); },
  clone() { return recordProxy(this.__token, N("record.call", this.__token, this.__index, "clone")); },
  isNew() { return N("record.call", this.__token, this.__index, "isNew"); },
  tableName() { return N("record.call", this.__token, this.__index, "tableName"); },
  email() { return this.getString("email"); },
  setEmail(email) { this.set("email", String(email)); },
  verified() { return this.getBool("verified"); },
  setVerified(state) { this.set("verified", !!state); },
  setPassword(password) { this.set("password", String(password)); },
  validatePassword(password) { return N("record.call", this.__token, this.__index, "validatePassword", String(password)); },
  hide(...names) { N("record.call", this.__token, this.__index, "hide", names.map(String)); return this; },
  unhide(...names) { N("record.call", this.__token, this.__index, "unhide", names.map(String)); return this; },
  withCustomData(state) { N("record.call", this.__token, this.__index, "withCustomData", !!state); return this; },
  fieldsData() { return N("record.call", this.__token, this.__index, "fieldsData"); },
  get id() { return N("record.get", this.__token, this.__index, "id"); },
  collection() { return N("record.collection", this.__token, this.__index); },
  publicExport() { return N("record.export", this.__token, this.__index); },
  toJSON() { return N("record.export", this.__token, this.__index); },
};
const recordProxy = (token, index) => {
  if (index === null || index === undefined) return null;
  const record = Object.create(recordMethods);
  Object.defineProperty(record, "__token", { value: token });
  Object.defineProperty(record, "__index", { value: index });
  return Object.freeze(record);
};

// The application: the core members here, every other one from the "app"
// piece, loaded on first use of such a member.
const appProxy = (token) => {
  const core = Object.freeze({
    findRecordById: (collection, id) =>
      recordProxy(token, N("app.findRecordById", token, String(collection), String(id))),
    findCollectionByNameOrId: (name) => N("app.findCollectionByNameOrId", token, String(name)),
    isDev: () => N("app.isDev", token),
    dataDir: () => N("app.dataDir", token),
  });
  let more;
  return new Proxy(core, {
    get(target, key) {
      if (key in target || typeof key !== "string") return target[key];
      more ??= globalThis.__klAppMembers(token);
      return more[key];
    },
    has(target, key) {
      if (key in target) return true;
      more ??= globalThis.__klAppMembers(token);
      return key in more;
    },
  });
};

const requestMembers = (token, e, d) => {
  e.auth = recordProxy(token, d.auth);
  e.json = (status, data) => { N("request.json", token, Number(status) || 0, data === undefined ? null : data); };
  e.string = (status, text) => { N("request.string", token, Number(status) || 0, String(text ?? "")); };
  e.noContent = (status) => { N("request.noContent", token, Number(status) || 0); };
  e.hasSuperuserAuth = () => N("request.hasSuperuserAuth", token);
  e.findUploadedFiles = (key) => N("request.uploadedFiles", token, String(key));
  e.requestInfo = () => {
    const info = N("request.info", token);
    info.auth = recordProxy(token, info.auth);
    return info;
  };
  e.request = Object.freeze({
    method: d.method,
    pathValue: (name) => N("request.pathValue", token, String(name)),
    header: (name) => N("request.header", token, String(name)),
  });
};

// An event member that is an object: reading a key reads the native
// member, assigning a key writes the whole member back.
const slotObject = (token, name) => new Proxy({}, {
  get(_, key) {
    if (key === "toJSON") return () => N("event.get", token, name);
    const value = N("event.get", token, name);
    return value !== null && typeof value === "object" && typeof key === "string" ? value[key] : undefined;
  },
  set(_, key, item) {
    const value = N("event.get", token, name) ?? {};
    value[key] = item === undefined ? null : item;
    N("event.set", token, name, value);
    return true;
  },
  has(_, key) { const value = N("event.get", token, name); return value !== null && typeof value === "object" && key in value; },
  ownKeys() { const value = N("event.get", token, name); return value !== null && typeof value === "object" ? Reflect.ownKeys(value) : []; },
  getOwnPropertyDescriptor(_, key) {
    const value = N("event.get", token, name);
    if (value === null || typeof value !== "object" || !(key in value)) return undefined;
    return { value: value[key], writable: true, enumerable: true, configurable: true };
  },
});
const addSlots = (token, e, slots) => {
  for (const [name, kind] of slots) {
    let object;
    Object.defineProperty(e, name, {
      enumerable: true,
      get: () => kind === "object" ? (object ??= slotObject(token, name)) : N("event.get", token, name),
      set: (value) => { N("event.set", token, name, value === undefined ? null : value); },
    });
  }
};

define("__event", (token, d) => {
  const e = { app: appProxy(token), next: () => { N("event.next", token); } };
  Object.defineProperty(e, "__token", { value: token });
  if (d.records) {
    for (const [name, value] of Object.entries(d.records)) {
      e[name] = Array.isArray(value) ? value.map((i) => recordProxy(token, i)) : recordProxy(token, value);
    }
  }
  if (d.slots) addSlots(token, e, d.slots);
  if (d.record !== undefined) e.record = recordProxy(token, d.record);
  if (d.collection !== undefined) e.collection = d.collection;
  if (d.type !== undefined) e.type = d.type;
  if (d.error !== undefined) e.error = d.error;
  if (d.isRestart !== undefined) e.isRestart = d.isRestart;
  if (d.request) requestMembers(token, e, d);
  return e;
});

const baseApp = appProxy(0);
define("$app", baseApp);
define("__args", undefined);
const saved = [];
define("__enterRun", (token, d) => {
  saved.push(globalThis.$app);
  globalThis.$app = appProxy(token);
  globalThis.__args = [__event(token, d)];
});
define("__leaveRun", () => {
  globalThis.__args = undefined;
  globalThis.$app = saved.length ? saved.pop() : baseApp;
});

// A lazy piece: its globals are getters that run the piece's source once
// (indirect eval, so it runs in the global scope) and then read the value
// the piece defined in their place.
const lazy = (part, names) => {
  let loaded = false;
  const load = () => {
    if (loaded) return;
    loaded = true;
    (0, eval)(N("prelude.part", part));
    for (const name of names) {
      const own = Object.getOwnPropertyDescriptor(globalThis, name);
      if (own && own.get) define(name, undefined);
    }
  };
  for (const name of names) {
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get() { load(); return globalThis[name]; },
      set(value) { load(); define(name, value); },
    });
  }
};

define("__kl", Object.freeze({ N, define, lazy, recordProxy, appProxy }));
})();
)JS";
}

}  // namespace orvell::jsvm
