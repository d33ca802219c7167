/*
 * Exposes random text, encryption, hashing and token functions to scripts as one frozen $security
 * object. The computation happens in the natives; the script side settles argument types first,
 * turning null and undefined into empty text.
 */
#include <string>

#include "jsvm/prelude.h"
#include "jsvm/prelude_bytes.h"

namespace orvell::jsvm {

// $security: thin script functions over the security natives; arguments are
// turned into texts here so the natives see plain values.
PreludePart SecurityPrelude() {
  // bytesArg sends byte arrays, buffers and lists through binArg and anything else as text, so
  // encrypt() takes both forms while decrypt() takes text. Since equal() compares texts, equal(1,
  // "1") hands over the same value twice. createJWT() replaces a payload that is no object with {}
  // and a non-numeric duration with 0.
  static const std::string source = std::string(R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
)JS") + std::string(kBytesHelpers) + R"JS(
const bytesArg = (v) => (v instanceof Uint8Array || v instanceof ArrayBuffer || Array.isArray(v) ? binArg(v) : S(v));
__kl.define("$security", Object.freeze({
  randomString: (length) => N("security.randomString", Number(length)),
  randomStringWithAlphabet: (length, alphabet) => N("security.randomStringWithAlphabet", Number(length), S(alphabet)),
  randomStringByRegex: (pattern) => N("security.randomStringByRegex", S(pattern)),
  pseudorandomString: (length) => N("security.pseudorandomString", Number(length)),
  pseudorandomStringWithAlphabet: (length, alphabet) =>
    N("security.pseudorandomStringWithAlphabet", Number(length), S(alphabet)),
  encrypt: (data, key) => N("security.encrypt", bytesArg(data), S(key)),
  decrypt: (cipherText, key) => N("security.decrypt", S(cipherText), S(key)),
  hs256: (text, secret) => N("security.hs256", S(text), S(secret)),
  hs512: (text, secret) => N("security.hs512", S(text), S(secret)),
  equal: (a, b) => N("security.equal", S(a), S(b)),
  md5: (text) => N("security.md5", S(text)),
  sha256: (text) => N("security.sha256", S(text)),
  sha512: (text) => N("security.sha512", S(text)),
  createJWT: (payload, key, seconds) =>
    N("security.createJWT", payload && typeof payload === "object" ? payload : {}, S(key), Number(seconds) || 0),
  parseUnverifiedJWT: (token) => N("security.parseUnverifiedJWT", S(token)),
  parseJWT: (token, key) => N("security.parseJWT", S(token), S(key)),
}));
})();
)JS";
  // The source is a static built on the first call, so later calls reuse the same joined text.
  return {"security", {"$security"}, source};
}

}  // namespace orvell::jsvm
