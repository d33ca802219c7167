#include "jsvm/prelude.h"

namespace orvell::jsvm {

// The script side of the bindings. Native state is reached only through
// __native with the run's token, so proxies kept past their run fail
// cleanly (see RunContext).
std::string_view CorePrelude() {
  return R"JS("use strict";
(() => {
const N = __native;
const define = (name, value) => Object.defineProperty(globalThis, name, { value, writable: true, configurable: true });

class ApiError extends Error {
  constructor(status, message, data) {
    super(message === undefined || message === null ? "" : String(message));
    this.status = Number(status) || 0;
    this.data = data === undefined ? null : data;
    this.__apiError = "api";
  }
}
const errorClass = (kind, status) => class extends ApiError {
  constructor(message, data) { super(status, message, data); this.__apiError = kind; }
};
const NotFoundError = errorClass("notFound", 404);
const BadRequestError = errorClass("badRequest", 400);
const ForbiddenError = errorClass("forbidden", 403);
const UnauthorizedError = errorClass("unauthorized", 401);
const TooManyRequestsError = errorClass("tooManyRequests", 429);
const InternalServerError = errorClass("internal", 500);
const errors = { ApiError, NotFoundError, BadRequestError, ForbiddenError, UnauthorizedError, TooManyRequestsError,
                 InternalServerError };
for (const [name, value] of Object.entries(errors)) define(name, value);

const recordProxy = (token, index) => {
  if (index === null || index === undefined) return null;
  return Object.freeze({
    get: (key) => N("record.get", token, index, String(key)),
    set: (key, value) => { N("record.set", token, index, String(key), value === undefined ? null : value); },
    getString: (key) => { const v = N("record.get", token, index, String(key)); return v === null ? "" : String(v); },
    get id() { return N("record.get", token, index, "id"); },
    collection: () => N("record.collection", token, index),
    publicExport: () => N("record.export", token, index),
    toJSON: () => N("record.export", token, index),
  });
};

const appProxy = (token) => Object.freeze({
  findRecordById: (collection, id) =>
    recordProxy(token, N("app.findRecordById", token, String(collection), String(id))),
  findCollectionByNameOrId: (name) => N("app.findCollectionByNameOrId", token, String(name)),
  isDev: () => N("app.isDev", token),
  dataDir: () => N("app.dataDir", token),
});

const requestMembers = (token, e, d) => {
  e.auth = recordProxy(token, d.auth);
  e.json = (status, data) => { N("request.json", token, Number(status) || 0, data === undefined ? null : data); };
  e.string = (status, text) => { N("request.string", token, Number(status) || 0, String(text ?? "")); };
  e.noContent = (status) => { N("request.noContent", token, Number(status) || 0); };
  e.hasSuperuserAuth = () => N("request.hasSuperuserAuth", token);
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

const text = (args) => args.map((a) => {
  if (typeof a === "string") return a;
  if (a instanceof Error) return String(a);
  try { return JSON.stringify(a) ?? String(a); } catch (_) { return String(a); }
}).join(" ");
define("console", Object.freeze({
  log: (...a) => N("console", "info", text(a)),
  info: (...a) => N("console", "info", text(a)),
  debug: (...a) => N("console", "debug", text(a)),
  warn: (...a) => N("console", "warn", text(a)),
  error: (...a) => N("console", "error", text(a)),
}));
define("cronAdd", (id, expression, handler) => {
  let source = handler;
  if (typeof handler === "function") source = handler.toString();
  if (typeof source !== "string") {
    throw new Error("[cronAdd] failed to register cron job " + id + ": the handler type " + typeof handler +
                    " is not supported by the script engine");
  }
  N("cronAdd", String(id), String(expression), source);
});
define("cronRemove", (id) => { N("cronRemove", String(id)); });
define("sleep", (ms) => { N("sleep", Number(ms) || 0); });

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

const modules = {};
const makeRequire = (dir) => (name) => {
  const found = N("require.load", dir, String(name));
  if (modules[found.path]) return modules[found.path].exports;
  const module = { exports: {} };
  modules[found.path] = module;
  const body = new Function("module", "exports", "require", "__filename", "__dirname", found.source);
  body.call(module.exports, module, module.exports, makeRequire(found.dir), found.path, found.dir);
  return module.exports;
};
define("require", makeRequire(__hooks));

class Middleware {
  constructor(fn, priority, id) {
    this.source = typeof fn === "function" ? fn.toString() : (typeof fn === "string" ? fn : undefined);
    this.priority = parseInt(priority, 10) || 0;
    this.id = id === undefined || id === null ? "" : String(id);
  }
}
define("Middleware", Middleware);

const native = (name, args) => Object.freeze({ __middleware: name, args: args.map(String) });
define("$apis", Object.freeze({
  requireAuth: (...collections) => native("requireAuth", collections),
  requireSuperuserAuth: () => native("requireSuperuserAuth", []),
  requireGuestOnly: () => native("requireGuestOnly", []),
  requireSuperuserOrOwnerAuth: (param) => native("requireSuperuserOrOwnerAuth", param === undefined ? [] : [param]),
  ...errors,
}));
define("__kl", Object.freeze({ N, define, lazy, errors, recordProxy, appProxy, text }));
})();
)JS";
}

}  // namespace orvell::jsvm
