#include <string>

#include "jsvm/prelude.h"
#include "jsvm/prelude_bytes.h"

namespace orvell::jsvm {

// $filesystem. A File value carries its storage name, the original name,
// the size and where its content comes from (a path or the bytes); it can
// be uploaded to storage or sent in a FormData. local(dir) is a storage
// facade over a directory; S3 storage is not reachable from scripts yet.
PreludePart FilesystemPrelude() {
  static const std::string source = std::string(R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
)JS") + std::string(kBytesHelpers) + R"JS(
const file = (d) => Object.freeze(Object.assign(Object.create(null), d));
const local = (dir) => {
  dir = S(dir);
  return Object.freeze({
    exists: (key) => N("storage.exists", dir, S(key)),
    upload: (content, key) => { N("storage.upload", dir, S(key), binArg(content)); },
    uploadFile: (f, key) => { N("storage.uploadFile", dir, S(key), f); },
    read: (key) => fromBin(N("storage.read", dir, S(key))),
    delete: (key) => { N("storage.delete", dir, S(key)); },
    list: (prefix) => N("storage.list", dir, S(prefix)),
    close: () => {},
  });
};
__kl.define("$filesystem", Object.freeze({
  fileFromPath: (path) => file(N("filesystem.fromPath", S(path))),
  fileFromBytes: (bytes, name) => file(N("filesystem.fromBytes", binArg(bytes), S(name))),
  fileFromURL: (url, timeout) => file(N("filesystem.fromURL", S(url), Number(timeout) > 0 ? Number(timeout) : 120)),
  fileFromMultipart: (header) => file(N("filesystem.fromMultipart", header ?? null)),
  local,
  s3: () => { throw new Error("s3: S3 storage is not available in this build"); },
}));
})();
)JS";
  return {"filesystem", {"$filesystem"}, source};
}

}  // namespace orvell::jsvm
