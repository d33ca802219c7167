#include "jsvm/prelude.h"

namespace orvell::jsvm {

// $security: thin script functions over the security natives; arguments are
// turned into texts here so the natives see plain values.
PreludePart SecurityPrelude() {
  return {"security", {"$security"}, R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
const bytesArg = (v) => {
  if (v instanceof Uint8Array || Array.isArray(v)) {
    let bin = "";
    for (let i = 0; i < v.length; i += 8192) bin += String.fromCharCode.apply(null, Array.from(v.slice(i, i + 8192), (b) => b & 255));
    return { __bin: bin };
  }
  return S(v);
};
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
)JS"};
}

}  // namespace orvell::jsvm
