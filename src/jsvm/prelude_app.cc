/*
 * Supplies one script source that is evaluated as a whole the first time one of its three globals
 * is touched. The core application proxy calls __klAppMembers with its token when a member outside
 * its core is first read, and keeps the frozen result. Those members turn their arguments into
 * plain values, call native code through N with the token, and wrap the record indexes that come
 * back in proxies with the same token. $expr makes no native call: it builds SQL text with
 * parameters, which findAllRecords and countRecords unpack through conditions.
 */
#include "jsvm/prelude.h"

namespace orvell::jsvm {

// The application proxy's members beyond the core ones, the transaction
// callbacks they run, and the $expr builders of query conditions.
PreludePart AppPrelude() {
  // runInTransaction pushes its function on txCalls and gives native code the index, because the
  // function itself stays on the script side. __klTxCall looks the index up and runs the function
  // with a new application proxy for the token native code passes in, not with the outer proxy.
  // The list works as a stack: an outer call uses index 0, one nested inside it index 1, and the
  // finally block pops the entry even when the call throws, so later indexes stay right. A
  // callback that returns a Promise raises an error, since its work could go on after the call has
  // returned.
  return PreludePart{"app", {"__klAppMembers", "__klTxCall", "$expr"}, R"JS("use strict";
(() => {
const { N, define, appProxy, recordProxy } = __kl;

const isRecord = (value) => value !== null && typeof value === "object" && value.__index !== undefined &&
                            value.__token !== undefined;
const collectionName = (c) => {
  if (typeof c === "string") return c;
  if (c !== null && typeof c === "object" && (c.id || c.name)) return String(c.id || c.name);
  throw new Error("a collection must be given by its name, its id or a collection object");
};
const conditions = (list) => list.filter((x) => x !== undefined && x !== null).map((x) => {
  if (typeof x !== "object" || typeof x.__expr !== "string") throw new Error("conditions must be built with $expr");
  return { sql: x.__expr, params: x.params ?? {} };
});
const plain = (value) => value === undefined ? null : JSON.parse(JSON.stringify(value));

// Script callbacks of runInTransaction, called back from native code
// while the transaction is open; they never outlive the call.
const txCalls = [];
define("__klTxCall", (i, token) => {
  const result = txCalls[i](appProxy(token));
  if (result instanceof Promise) throw new Error("the transaction callback must not be async");
  return result;
});

// Query results go into DynamicModel values (their shape decides the
// types), records, or plain objects.
const convert = (sample, value) => {
  const nullable = sample !== null && typeof sample === "object" && typeof sample.__nullable === "string";
  if (nullable && (value === null || value === undefined)) return null;
  const kind = nullable ? sample.__nullable : Array.isArray(sample) ? "array" : sample === null ? "any" : typeof sample;
  switch (kind) {
    case "number": return value === null || value === undefined || value === "" ? 0 : Number(value);
    case "boolean": return value === true || value === 1 || ["1", "t", "T", "TRUE", "true", "True"].includes(value);
    case "string": return value === null || value === undefined ? "" : String(value);
    case "array":
    case "object":
      if (typeof value === "string") { try { return JSON.parse(value); } catch (_) { return value; } }
      return value ?? (kind === "array" ? [] : {});
    default: return value;
  }
};
const fillOne = (dest, row) => {
  if (dest === null || typeof dest !== "object") throw new Error("the query result needs an object to fill");
  if (isRecord(dest)) { dest.load(row); return dest; }
  if (dest.__shape) {
    for (const key of Object.keys(dest.__shape)) {
      if (key in row) dest[key] = convert(dest.__shape[key], row[key]);
    }
    return dest;
  }
  return Object.assign(dest, row);
};
const fillAll = (dest, rows) => {
  if (!Array.isArray(dest)) throw new Error("the query results need a list to fill, such as arrayOf(new DynamicModel({...}))");
  dest.length = 0;
  const model = dest.__model;
  for (const row of rows) {
    dest.push(model && model.__shape ? fillOne(new model.constructor(model.__shape), row) : row);
  }
  return dest;
};
const query = (token, sql) => {
  const params = {};
  const q = Object.freeze({
    bind(values) { Object.assign(params, values ?? {}); return q; },
    execute() { return N("app.query", token, String(sql), plain(params), "execute"); },
    all(dest) { return fillAll(dest, N("app.query", token, String(sql), plain(params), "rows")); },
    one(dest) { return fillOne(dest, N("app.query", token, String(sql), plain(params), "one")[0]); },
  });
  return q;
};
const dbOf = (token) => Object.freeze({ newQuery: (sql) => query(token, sql) });

const modelOp = (token, op) => (model) => {
  if (isRecord(model)) {
    if (model.__token !== token && token !== 0) throw new Error("the record belongs to another handler run");
    N("app." + op, token, "record", model.__index);
    return;
  }
  if (model === null || typeof model !== "object") throw new Error("only records and collections can be " + op + "d");
  const stored = N("app." + op, token, "collection", plain(model));
  if (op !== "delete" && stored) {
    const fields = model.fields;
    Object.assign(model, stored);
    if (fields && typeof fields.add === "function") model.fields = new fields.constructor(stored.fields ?? []);
  }
};

define("__klAppMembers", (token) => Object.freeze({
  save: modelOp(token, "save"),
  delete: modelOp(token, "delete"),
  validate: modelOp(token, "validate"),
  findRecordsByIds: (collection, ids) =>
    N("app.findRecordsByIds", token, collectionName(collection), (ids ?? []).map(String)).map((i) => recordProxy(token, i)),
  findAllRecords: (collection, ...exprs) =>
    N("app.findAllRecords", token, collectionName(collection), conditions(exprs)).map((i) => recordProxy(token, i)),
  countRecords: (collection, ...exprs) => N("app.countRecords", token, collectionName(collection), conditions(exprs)),
  findRecordsByFilter: (collection, filter, sort, limit, offset, params) =>
    N("app.findRecordsByFilter", token, collectionName(collection), String(filter ?? ""), String(sort ?? ""),
      Number(limit) || 0, Number(offset) || 0, plain(params ?? {})).map((i) => recordProxy(token, i)),
  findFirstRecordByFilter: (collection, filter, params) =>
    recordProxy(token, N("app.findFirstRecordByFilter", token, collectionName(collection), String(filter ?? ""),
                         plain(params ?? {}))),
  findFirstRecordByData: (collection, key, value) =>
    recordProxy(token, N("app.findFirstRecordByData", token, collectionName(collection), String(key), plain(value))),
  findAuthRecordByEmail: (collection, email) =>
    recordProxy(token, N("app.findAuthRecordByEmail", token, collectionName(collection), String(email))),
  findAllCollections: (...types) => N("app.findAllCollections", token, types.map(String)),
  runInTransaction: (fn) => {
    if (typeof fn !== "function") throw new Error("runInTransaction needs a function");
    txCalls.push(fn);
    try { N("app.runInTransaction", token, txCalls.length - 1); } finally { txCalls.pop(); }
  },
  db: () => dbOf(token),
  concurrentDB: () => dbOf(token),
  nonconcurrentDB: () => dbOf(token),
  settings: () => N("app.settings", token),
  isBootstrapped: () => N("app.isBootstrapped", token),
  reloadSettings: () => { N("app.reloadSettings", token); },
  reloadCachedCollections: () => { N("app.reloadCachedCollections", token); },
  findCachedCollectionByNameOrId: (name) => N("app.findCachedCollectionByNameOrId", token, String(name)),
  store: () => Object.freeze({
    get: (key) => N("app.store", token, "get", String(key)),
    set: (key, value) => { N("app.store", token, "set", String(key), plain(value)); },
    has: (key) => N("app.store", token, "has", String(key)),
    remove: (key) => { N("app.store", token, "remove", String(key)); },
    length: () => N("app.store", token, "length", ""),
  }),
  logger: () => {
    const log = (level) => (message, ...attrs) => { N("app.log", token, level, String(message ?? ""), plain(attrs)); };
    return Object.freeze({ debug: log("debug"), info: log("info"), warn: log("warn"), error: log("error") });
  },
  newFilesystem: () => {
    const fs = (op, key, arg) => N("app.filesystem", token, op, String(key ?? ""), arg === undefined ? null : String(arg));
    return Object.freeze({
      exists: (key) => fs("exists", key),
      upload: (content, key) => { fs("upload", key, content); },
      delete: (key) => { fs("delete", key); },
      copy: (src, dst) => { fs("copy", src, dst); },
      list: (prefix) => fs("list", prefix),
      read: (key) => fs("read", key),
      close: () => {},
    });
  },
  newMailClient: () => Object.freeze({ send: (message) => { N("app.sendMail", token, plain(message)); } }),
}));

// Query conditions: SQL in the builder notation with bound parameters.
let sequence = 0;
const param = (params, value) => {
  const name = "kle" + (sequence++).toString(36);
  params[name] = value === undefined ? null : value;
  return "{:" + name + "}";
};
const column = (name) => {
  const text = String(name);
  if (!/^[A-Za-z0-9_.]+$/.test(text)) throw new Error("invalid column name " + JSON.stringify(text));
  return "[[" + text + "]]";
};
const expr = (sql, params) => Object.freeze({ __expr: sql, params: params ?? {} });
const join = (op, list) => {
  const params = {};
  const parts = [];
  for (const item of list) {
    if (!item || typeof item.__expr !== "string") throw new Error("conditions must be built with $expr");
    if (item.__expr === "") continue;
    parts.push(parts.length || list.length > 1 ? "(" + item.__expr + ")" : item.__expr);
    Object.assign(params, item.params);
  }
  return expr(parts.join(" " + op + " "), params);
};
const escapeLike = (value) => "%" + String(value).replace(/[\\%_]/g, (c) => "\\" + c) + "%";
const likes = (negate, op) => (col, ...values) => {
  const params = {};
  const parts = values.map((v) => column(col) + (negate ? " NOT LIKE " : " LIKE ") + param(params, escapeLike(v)) +
                                   " ESCAPE '\\'");
  return expr(parts.join(" " + op + " "), params);
};
const within = (negate) => (col, ...values) => {
  const flat = values.length === 1 && Array.isArray(values[0]) ? values[0] : values;
  if (!flat.length) return expr(negate ? "" : "0=1");
  const params = {};
  return expr(column(col) + (negate ? " NOT IN (" : " IN (") + flat.map((v) => param(params, v)).join(", ") + ")",
              params);
};
const between = (negate) => (col, from, to) => {
  const params = {};
  return expr(column(col) + (negate ? " NOT BETWEEN " : " BETWEEN ") + param(params, from) + " AND " +
              param(params, to), params);
};
define("$expr", Object.freeze({
  exp: (sql, params) => expr(String(sql ?? ""), plain(params ?? {})),
  hashExp: (values) => {
    const params = {};
    const parts = Object.keys(values ?? {}).sort().map((key) => {
      const value = values[key];
      if (value === null || value === undefined) return column(key) + " IS NULL";
      if (Array.isArray(value)) {
        return value.length ? column(key) + " IN (" + value.map((v) => param(params, v)).join(", ") + ")" : "0=1";
      }
      return column(key) + "=" + param(params, value);
    });
    return expr(parts.join(" AND "), params);
  },
  not: (e) => join("", [e]).__expr === "" ? expr("") : expr("NOT (" + e.__expr + ")", e.params),
  and: (...list) => join("AND", list),
  or: (...list) => join("OR", list),
  in: within(false),
  notIn: within(true),
  like: likes(false, "AND"),
  orLike: likes(false, "OR"),
  notLike: likes(true, "AND"),
  orNotLike: likes(true, "OR"),
  exists: (e) => expr("EXISTS (" + e.__expr + ")", e.params),
  notExists: (e) => expr("NOT EXISTS (" + e.__expr + ")", e.params),
  between: between(false),
  notBetween: between(true),
}));
})();
)JS"};
}

}  // namespace orvell::jsvm
