#pragma once

#include <string_view>

namespace orvell::jsvm {

// Byte helpers the utility pieces start their script with (inside their
// own function scope). Bytes cross the native seam as {__bin: text} with one
// character per byte; script sees them as Uint8Array values.
//   fromBin(x): a marked binary text as a Uint8Array (other values unchanged)
//   binArg(x): a Uint8Array, ArrayBuffer or list of numbers as a marked
//              binary text (other values unchanged)
inline constexpr std::string_view kBytesHelpers = R"JS(
const fromBin = (x) => {
  if (!x || typeof x !== "object" || typeof x.__bin !== "string") return x;
  const bin = x.__bin;
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
};
const binArg = (x) => {
  if (x instanceof ArrayBuffer) x = new Uint8Array(x);
  if (!(x instanceof Uint8Array) && !Array.isArray(x)) return x;
  let bin = "";
  for (let i = 0; i < x.length; i += 8192) {
    bin += String.fromCharCode.apply(null, Array.prototype.map.call(x.slice(i, i + 8192), (b) => Number(b) & 255));
  }
  return { __bin: bin };
};
)JS";

}  // namespace orvell::jsvm
