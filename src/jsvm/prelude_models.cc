/*
 * Builds the data objects scripts work with, mostly as plain script values that involve no native
 * call. Input generally goes through plain(), a JSON round trip that turns null and undefined into
 * {} and detaches the copy from the caller's object. Records differ: they are created by a native
 * under the current run's token and live behind a proxy, so they are recognised by their __index
 * and not by a prototype. unmarshal ties the types together by choosing how to fill a target from
 * its kind, and RecordUpsertForm gathers data in script until submit() sends it with the record's
 * token and index.
 */
#include "jsvm/prelude.h"

namespace orvell::jsvm {

// The model and value constructors scripts build data with: records,
// collections and their fields, DynamicModel query shapes, list and null
// helpers, and the plain option objects of mails, cookies and requests.
PreludePart ModelsPrelude() {
  // The names listed first are what LazyPreludeInstaller passes to __kl.lazy with this part's
  // index, so a constructor added to the script has to be added there too. Field takes the first
  // entry that has a non-empty type; without one, the constructor returns a bare object with no
  // prototype. The typed classes such as NumberField write their own type over a given one, so
  // they do not meet that case. Field.from keeps an existing Field as the same object and copies
  // anything else.
  return PreludePart{"models",
                     {"Record", "Collection", "FieldsList", "Field", "NumberField", "BoolField", "TextField",
                      "URLField", "EmailField", "EditorField", "PasswordField", "DateField", "AutodateField",
                      "JSONField", "RelationField", "SelectField", "FileField", "GeoPointField", "DynamicModel",
                      "arrayOf", "unmarshal", "nullString", "nullInt", "nullFloat", "nullBool", "nullArray",
                      "nullObject", "ValidationError", "MailerMessage", "Cookie", "SubscriptionMessage",
                      "RequestInfo", "RecordUpsertForm"},
                     R"JS("use strict";
(() => {
const { N, define, recordProxy } = __kl;
const plain = (value) => value === undefined || value === null ? {} : JSON.parse(JSON.stringify(value));
const runToken = () => N("run.token");

// A new record of the collection (a name, an id or a collection object)
// made in the current run and tied to it like every record proxy.
function Record(collection, data) {
  const name = typeof collection === "string" ? collection
             : collection && (collection.id || collection.name) ? String(collection.id || collection.name) : "";
  if (!name) throw new Error("a record needs its collection");
  const token = runToken();
  return recordProxy(token, N("record.new", token, name, plain(data)));
}
Object.defineProperty(Record, Symbol.hasInstance, {
  value: (value) => value !== null && typeof value === "object" && value.__index !== undefined,
});
define("Record", Record);

// Fields and field lists: the JSON form of each field, with the list
// helpers collections offer.
class FieldsList extends Array {
  static get [Symbol.species]() { return Array; }
  constructor(fields) {
    super();
    if (typeof fields === "number") { this.length = 0; return; }
    for (const field of Array.isArray(fields) ? fields : []) this.push(Field.from(field));
  }
  add(...fields) {
    for (const field of fields) {
      const at = this.findIndex((f) => (field.id && f.id === field.id) || (field.name && f.name === field.name));
      if (at >= 0) this[at] = Object.assign(Field.from(field), { id: this[at].id || field.id });
      else this.push(Field.from(field));
    }
  }
  getById(id) { return this.find((f) => f.id === id); }
  getByName(name) { return this.find((f) => f.name === name); }
  removeById(id) { const at = this.findIndex((f) => f.id === id); if (at >= 0) this.splice(at, 1); }
  removeByName(name) { const at = this.findIndex((f) => f.name === name); if (at >= 0) this.splice(at, 1); }
  // Inserts at `position`; a field of the same id (else name) already in
  // the list is taken out first, so the field moves there.
  addAt(position, ...fields) {
    let at = Math.max(0, Math.min(Math.trunc(Number(position)) || 0, this.length));
    for (const given of fields) {
      const field = Field.from(given);
      const same = this.findIndex((f) => (field.id ? f.id === field.id : f.name === field.name));
      if (same >= 0) {
        this.splice(same, 1);
        if (same < at) at--;
      }
      this.splice(at, 0, field);
      at++;
    }
  }
  fieldNames() { return this.map((f) => f.name); }
}
define("FieldsList", FieldsList);

class Field {
  constructor(data) {
    const fields = Array.isArray(data) ? data : [data];
    const first = fields.find((f) => f && typeof f === "object" && typeof f.type === "string" && f.type !== "");
    if (!first) return Object.create(null);
    Object.assign(this, plain(first));
  }
  static from(field) { return field instanceof Field ? field : Object.assign(Object.create(Field.prototype), plain(field)); }
}
define("Field", Field);
const fieldClass = (type) => class extends Field {
  constructor(data) { super(Object.assign(plain(data), { type })); }
};
for (const [name, type] of [["NumberField", "number"], ["BoolField", "bool"], ["TextField", "text"],
                            ["URLField", "url"], ["EmailField", "email"], ["EditorField", "editor"],
                            ["PasswordField", "password"], ["DateField", "date"], ["AutodateField", "autodate"],
                            ["JSONField", "json"], ["RelationField", "relation"], ["SelectField", "select"],
                            ["FileField", "file"], ["GeoPointField", "geoPoint"]]) {
  define(name, fieldClass(type));
}

class Collection {
  constructor(data) {
    const values = plain(data);
    Object.assign(this, { type: "base", fields: [] }, values);
    this.fields = new FieldsList(values.fields ?? []);
  }
}
define("Collection", Collection);

// Typed empty values that declare nullable DynamicModel properties.
const nullable = (kind) => () => Object.freeze({ __nullable: kind });
define("nullString", nullable("string"));
define("nullInt", nullable("number"));
define("nullFloat", nullable("number"));
define("nullBool", nullable("boolean"));
define("nullArray", nullable("array"));
define("nullObject", nullable("object"));

// A value of the shape's keys (in ascending order) with the shape's values
// as initial values; query results fill it converting to those types.
class DynamicModel {
  constructor(shape) {
    if (shape === null || typeof shape !== "object" || Object.keys(shape).length === 0) {
      throw new Error("[DynamicModel] missing shape data");
    }
    Object.defineProperty(this, "__shape", { value: shape });
    for (const key of Object.keys(shape).sort()) {
      const value = shape[key];
      const isNull = value !== null && typeof value === "object" && typeof value.__nullable === "string";
      this[key] = isNull ? null : (value !== null && typeof value === "object" ? plain(value) : value);
    }
  }
}
define("DynamicModel", DynamicModel);

define("arrayOf", (model) => {
  const list = [];
  Object.defineProperty(list, "__model", { value: model });
  return list;
});

define("unmarshal", (data, dest) => {
  const values = plain(data);
  if (dest === null || typeof dest !== "object") throw new Error("unmarshal needs an object to decode onto");
  if (dest instanceof Record) { dest.load(values); return; }
  if (Array.isArray(dest)) { dest.length = 0; dest.push(...(Array.isArray(values) ? values : [])); return; }
  Object.assign(dest, values);
  // A collection keeps its fields as a field list.
  if (dest instanceof Collection && Array.isArray(values.fields)) dest.fields = new FieldsList(values.fields);
});

class ValidationError extends Error {
  constructor(code, message) {
    super(message === undefined || message === null ? "" : String(message));
    this.code = code === undefined || code === null ? "" : String(code);
  }
}
define("ValidationError", ValidationError);

// Option objects: each property assigned under its script name.
const optionsClass = (defaults) => class {
  constructor(options) { Object.assign(this, plain(defaults), plain(options)); }
};
define("MailerMessage", optionsClass({ from: { name: "", address: "" }, to: [], bcc: [], cc: [], subject: "", html: "",
                                       text: "", headers: {} }));
define("Cookie", optionsClass({ name: "", value: "", path: "", domain: "", maxAge: 0, secure: false, httpOnly: false,
                                sameSite: 0 }));
define("SubscriptionMessage", optionsClass({ name: "", data: "" }));
define("RequestInfo", optionsClass({ context: "default", query: {}, headers: {}, body: {}, auth: null, method: "" }));

// The record form: data loaded through the fields' setters (modifier keys
// such as "views+" included), then the auth checks and a validated save.
class RecordUpsertForm {
  constructor(app, record) {
    if (!(record instanceof Record)) throw new Error("RecordUpsertForm needs a record");
    Object.defineProperty(this, "__record", { value: record });
    Object.defineProperty(this, "__state", { value: { data: {}, access: 0 } });
  }
  load(data) { Object.assign(this.__state.data, plain(data)); }
  resetAccess() { this.__state.access = 0; }
  grantManagerAccess() { this.__state.access = 1; }
  grantSuperuserAccess() { this.__state.access = 2; }
  hasManageAccess() { return this.__state.access !== 0; }
  submit() {
    N("form.recordUpsert", this.__record.__token, this.__record.__index, this.__state.data, this.__state.access);
  }
}
define("RecordUpsertForm", RecordUpsertForm);
})();
)JS"};
}

}  // namespace orvell::jsvm
