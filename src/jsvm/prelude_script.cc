/*
 * Defines the general script globals in one part and the hook-only ones in another. The hooks part
 * does not declare the error classes it puts on $apis; it picks them up as globals, so they have
 * to be resolvable when that part runs. Middleware and cron handlers are kept as source text and
 * not as live functions, which means variables captured from the surrounding script do not travel
 * with them.
 */
#include "jsvm/prelude.h"

namespace orvell::jsvm {

// The error classes, console, sleep, require and Middleware.
PreludePart GlobalsPrelude() {
  // ApiError sets its kind to "api", and the derived classes overwrite it after super() along with
  // passing a fixed status. A status that is not numeric becomes 0. Console arguments are joined
  // with spaces: strings stay bare, errors are turned into text before JSON is tried, and values
  // JSON cannot express fall back to String(), so log("n", {a: 1}, undefined) prints n {"a":1}
  // undefined.
  return PreludePart{"globals",
                     {"ApiError", "NotFoundError", "BadRequestError", "ForbiddenError", "UnauthorizedError",
                      "TooManyRequestsError", "InternalServerError", "console", "sleep", "require", "Middleware"},
                     R"JS("use strict";
(() => {
const { N, define } = __kl;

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
define("sleep", (ms) => { N("sleep", Number(ms) || 0); });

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
})();
)JS"};
}

// What only hook interpreters have: $apis and the cron functions.
PreludePart HooksPrelude() {
  // cronAdd takes a function or its source text and throws on other types before the native is
  // called. Middleware helpers do no work themselves: they return a frozen marker with a name and
  // text arguments, so bodyLimit(10.9) yields "10". static() marks itself with __handler instead.
  // Records are passed as their __index beside the event's token, so they must be record proxies;
  // recordAuthResponse accepts a missing record, while enrichRecord reads the index directly and
  // throws on null. The closing true sets the part to be skipped when the installer is built
  // without hooks.
  return PreludePart{"hooks", {"$apis", "cronAdd", "cronRemove"}, R"JS("use strict";
(() => {
const { N, define } = __kl;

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
const native = (name, args) => Object.freeze({ __middleware: name, args: args.map(String) });
define("$apis", Object.freeze({
  requireAuth: (...collections) => native("requireAuth", collections),
  requireSuperuserAuth: () => native("requireSuperuserAuth", []),
  requireGuestOnly: () => native("requireGuestOnly", []),
  requireSuperuserOrOwnerAuth: (param) => native("requireSuperuserOrOwnerAuth", param === undefined ? [] : [param]),
  skipSuccessActivityLog: () => native("skipSuccessActivityLog", []),
  gzip: () => native("gzip", []),
  bodyLimit: (bytes) => native("bodyLimit", [Math.trunc(Number(bytes) || 0)]),
  static: (dir, indexFallback) => Object.freeze({ __handler: "static", args: [String(dir ?? ""), String(!!indexFallback)] }),
  recordAuthResponse: (e, record, authMethod, meta) => {
    N("apis.recordAuthResponse", e.__token, record ? record.__index : null, String(authMethod ?? ""), meta ?? null);
  },
  enrichRecord: (e, record, ...expands) => { N("apis.enrich", e.__token, [record.__index], expands.map(String)); },
  enrichRecords: (e, records, ...expands) => {
    N("apis.enrich", e.__token, (records ?? []).map((r) => r.__index), expands.map(String));
  },
  ApiError, NotFoundError, BadRequestError, ForbiddenError, UnauthorizedError, TooManyRequestsError,
  InternalServerError,
}));
})();
)JS", true};
}

}  // namespace orvell::jsvm
