#include <string>

#include "jsvm/prelude.h"
#include "jsvm/prelude_bytes.h"

namespace orvell::jsvm {

// toString, readerToString, toBytes, Buffer, process, Timezone, DateTime
// and Context. A readable stream is any object with a read(n) method that
// gives up to n bytes (a Uint8Array, a byte list or a text) and an empty
// value at its end; it is read at most up to the maximum asked for
// (16777216 bytes when 0 or absent).
PreludePart ValuesPrelude() {
  static const std::string source = std::string(R"JS("use strict";
(() => {
const N = __kl.N;
const define = __kl.define;
const S = (v) => (v === undefined || v === null ? "" : String(v));
)JS") + std::string(kBytesHelpers) + R"JS(
const kDefaultMax = 16777216;
const utf8 = (text) => fromBin(N("bytes.fromText", String(text)));
const text = (bytes) => (bytes.length === 0 ? "" : N("bytes.text", binArg(bytes)));
const isReader = (v) => v !== null && typeof v === "object" && typeof v.read === "function" &&
  !(v instanceof Uint8Array);
const asBytes = (chunk) => {
  if (chunk === undefined || chunk === null) return new Uint8Array(0);
  if (chunk instanceof Uint8Array) return chunk;
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk, (b) => Number(b) & 255);
  return utf8(chunk);
};
const concat = (chunks, total) => {
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return out;
};
const readUpTo = (reader, max) => {
  max = Number(max) > 0 ? Math.floor(Number(max)) : kDefaultMax;
  const chunks = [];
  let total = 0;
  while (total < max) {
    let chunk = asBytes(reader.read(Math.min(1 << 20, max - total)));
    if (chunk.length === 0) break;
    if (chunk.length > max - total) chunk = chunk.subarray(0, max - total);
    chunks.push(chunk);
    total += chunk.length;
  }
  return concat(chunks, total);
};

const toStringValue = (value, max) => {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  if (value instanceof Uint8Array || value instanceof ArrayBuffer) return text(asBytes(value));
  if (isReader(value)) return text(readUpTo(value, max));
  return JSON.stringify(value) ?? "";
};
define("toString", toStringValue);
define("readerToString", (reader, max) => text(readUpTo(reader, max)));
define("toBytes", (value, max) => {
  if (value === undefined || value === null) return new Uint8Array(0);
  if (value instanceof Uint8Array) return new Uint8Array(value);
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
  if (typeof value === "string") return utf8(value);
  if (isReader(value)) return readUpTo(value, max);
  if (Array.isArray(value) && value.every((b) => typeof b === "number")) return Uint8Array.from(value, (b) => b & 255);
  if (typeof value === "number" || typeof value === "boolean") return utf8(String(value));
  return utf8(JSON.stringify(value) ?? "");
});

// A small subset of the usual Buffer: from, alloc, concat, byteLength,
// isBuffer and toString with "utf8", "base64", "base64url", "hex" and
// "latin1".
const encodingOf = (e) => {
  const name = S(e).toLowerCase() || "utf8";
  if (name === "utf-8" || name === "utf8") return "utf8";
  if (["base64", "base64url", "hex", "latin1", "binary"].includes(name)) return name;
  throw new TypeError("Unknown encoding: " + e);
};
class Buffer extends Uint8Array {
  static from(value, encoding) {
    if (typeof value === "string") {
      const e = encodingOf(encoding);
      const bytes = e === "utf8" ? utf8(value) : fromBin(N("bytes.decode", value, e));
      return Buffer._of(bytes);
    }
    if (value instanceof ArrayBuffer) return Buffer._of(new Uint8Array(value));
    if (value instanceof Uint8Array || Array.isArray(value)) return Buffer._of(asBytes(value));
    if (value && typeof value === "object" && Array.isArray(value.data)) return Buffer._of(asBytes(value.data));
    throw new TypeError("The first argument must be a string, a Buffer, an ArrayBuffer or an array");
  }
  static _of(bytes) {
    const out = new Buffer(bytes.length);
    out.set(bytes);
    return out;
  }
  static alloc(size) { return new Buffer(Math.max(0, Number(size) || 0)); }
  static isBuffer(v) { return v instanceof Buffer; }
  static byteLength(value, encoding) {
    return typeof value === "string" ? Buffer.from(value, encoding).length : asBytes(value).length;
  }
  static concat(list, totalLength) {
    const parts = list.map(asBytes);
    let total = parts.reduce((n, p) => n + p.length, 0);
    if (totalLength !== undefined) total = Math.max(0, Number(totalLength) || 0);
    const out = new Buffer(total);
    let at = 0;
    for (const p of parts) {
      if (at >= total) break;
      const part = p.subarray(0, total - at);
      out.set(part, at);
      at += part.length;
    }
    return out;
  }
  toString(encoding) {
    const e = encodingOf(encoding);
    return e === "utf8" ? text(this) : N("bytes.encode", binArg(this), e);
  }
  toJSON() { return { type: "Buffer", data: Array.from(this) }; }
}
define("Buffer", Buffer);

let envCache;
const info = N("process.info");
define("process", Object.freeze({
  get env() { return (envCache ??= N("os.environ")); },
  get argv() { return N("os.args"); },
  cwd: () => N("os.getwd"),
  platform: info.platform,
  arch: info.arch,
  pid: info.pid,
  exit: (code) => N("os.exit", Number(code) || 0),
}));

// The named zone (by the engine's zone database); a name that is no known
// zone, "" and "UTC" give UTC.
const zoneName = (name) => {
  const n = S(name);
  if (n === "" || n === "UTC") return "UTC";
  try {
    return new Intl.DateTimeFormat("en-US", { timeZone: n }).resolvedOptions().timeZone;
  } catch (_) {
    return "UTC";
  }
};
class Timezone {
  constructor(name) { this.name = zoneName(name); }
  string() { return this.name; }
  toString() { return this.name; }
  toJSON() { return this.name; }
}
define("Timezone", Timezone);

// The zone's offset from UTC in milliseconds at the instant `ms`.
const offsetAt = (zone, ms) => {
  const parts = {};
  const format = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric",
    month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" });
  for (const p of format.formatToParts(new Date(ms))) parts[p.type] = Number(p.value);
  const wall = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
  return wall - (ms - (((ms % 1000) + 1000) % 1000));
};
// Whether a date-time text names its own zone or offset.
const hasZone = (text) => /\d:\d\d(:\d\d([.,]\d+)?)?\s*(Z|[+-]\d\d(:?\d\d)?|[A-Za-z]{3,5})(\s|$)/.test(text);

// A date-time in its stored form ("2024-05-06 07:08:09.123Z"); now when
// no text is given. A text without a zone of its own is wall-clock time in
// the zone given (UTC when none or unknown).
class DateTime {
  constructor(text, zone) {
    const t = text === undefined || text === null ? "" : S(text);
    const name = zoneName(zone);
    if (t === "") {
      this._text = N("date.now");
    } else {
      const parsed = N("date.parse", t);
      this._text = parsed.text;
      if (name !== "UTC" && !hasZone(t)) {
        const wall = Date.parse(parsed.text.replace(" ", "T"));
        let ms = wall - offsetAt(name, wall);
        const second = offsetAt(name, ms);
        if (second !== wall - ms) ms = wall - second;
        this._text = new Date(ms).toISOString().replace("T", " ");
      }
    }
  }
  string() { return this._text; }
  toString() { return this._text; }
  toJSON() { return this._text; }
  isZero() { return this._text === ""; }
  time() { return new Date(this._text.replace(" ", "T")); }
  unix() { return Math.floor(this.time().getTime() / 1000); }
  unixMilli() { return this.time().getTime(); }
}
define("DateTime", DateTime);

// A context carrying one key-value pair over its parent's.
class Context {
  constructor(parent, key, value) {
    this._parent = parent instanceof Context ? parent : null;
    this._key = key;
    this._value = value;
  }
  value(key) {
    for (let c = this; c; c = c._parent) if (c._key === key && c._key !== undefined) return c._value;
    return undefined;
  }
}
define("Context", Context);
})();
)JS";
  return {"values", {"toString", "readerToString", "toBytes", "Buffer", "process", "Timezone", "DateTime", "Context"},
          source};
}

}  // namespace orvell::jsvm
