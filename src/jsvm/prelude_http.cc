/*
 * Builds the script source behind $http and FormData. send reduces its config to one plain request
 * object, marks bytes with binArg for the native call, and turns the reply's body back into a
 * Uint8Array with fromBin. The reply gets a json member when its raw text parses; a parse failure
 * is swallowed and leaves it unset.
 */
#include <string>

#include "jsvm/prelude.h"
#include "jsvm/prelude_bytes.h"

namespace orvell::jsvm {

// $http.send and FormData. A FormData value sent as the body becomes a
// multipart form; a File value in it (from $filesystem) becomes a file part
// named by its key, with the file's original name.
PreludePart HttpPrelude() {
  // The body is chosen in order: a FormData, then a body that is not empty, then data as JSON. A
  // list counts as bytes, so [72, 105] is sent as "Hi". The JSON content type is added when no
  // header has that name in any letter case. A timeout that is not above 0 becomes 120. Form
  // entries come out grouped by key: appending a=1, b=2, a=3 sends a=1, a=3, b=2.
  static const std::string source = std::string(R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
)JS") + std::string(kBytesHelpers) + R"JS(
class FormData {
  constructor() { Object.defineProperty(this, "_m", { value: new Map() }); }
  append(key, value) { const k = S(key); if (!this._m.has(k)) this._m.set(k, []); this._m.get(k).push(value); }
  set(key, value) { this._m.set(S(key), [value]); }
  delete(key) { this._m.delete(S(key)); }
  get(key) { const l = this._m.get(S(key)); return l && l.length ? l[0] : null; }
  getAll(key) { const l = this._m.get(S(key)); return l ? l.slice() : null; }
  has(key) { const l = this._m.get(S(key)); return !!l && l.length > 0; }
  keys() { return Array.from(this._m.keys()); }
  values() { return Array.from(this._m.values()).flat(); }
  entries() { const out = []; for (const [k, l] of this._m) for (const v of l) out.push([k, v]); return out; }
}
const isFile = (v) => v !== null && typeof v === "object" && v.__file !== undefined;
const textOf = (v) => {
  if (v === undefined || v === null) return "";
  if (typeof v === "object" && !(v instanceof Uint8Array)) return JSON.stringify(v) ?? "";
  if (v instanceof Uint8Array) return N("bytes.text", binArg(v));
  return String(v);
};
const send = (config) => {
  config = config || {};
  const request = { url: S(config.url), method: S(config.method || "GET").toUpperCase(), headers: {} };
  const timeout = Number(config.timeout);
  request.timeout = timeout > 0 ? timeout : 120;
  for (const [k, v] of Object.entries(config.headers || {})) request.headers[k] = S(v);
  const body = config.body;
  if (body instanceof FormData) {
    request.form = body.entries().map(([name, v]) => isFile(v)
      ? { name, file: Object.assign({ originalName: S(v.originalName) }, v.__file) }
      : { name, value: textOf(v) });
  } else if (body !== undefined && body !== null && body !== "") {
    request.body = body instanceof Uint8Array || Array.isArray(body) ? binArg(body) : S(body);
  } else if (config.data !== undefined && config.data !== null) {
    request.body = JSON.stringify(config.data);
    if (!Object.keys(request.headers).some((k) => k.toLowerCase() === "content-type")) {
      request.headers["content-type"] = "application/json";
    }
  }
  const r = N("http.send", request);
  const result = { statusCode: r.statusCode, headers: r.headers, cookies: r.cookies, body: fromBin(r.body), raw: r.raw };
  try { if (r.raw !== "") result.json = JSON.parse(r.raw); } catch (_) {}
  return result;
};
__kl.define("$http", Object.freeze({ send }));
__kl.define("FormData", FormData);
})();
)JS";
  // PreludePart holds a view of the source, so the joined string has to be static to outlive this
  // return.
  return {"http", {"$http", "FormData"}, source};
}

}  // namespace orvell::jsvm
