/*
 * Gives scripts processes, files and path handling by joining a script with the shared byte
 * helpers into one part. The script side turns arguments into text, fills in default modes and
 * wraps results, while the natives do the actual work. File contents cross that border through
 * binArg on the way in and fromBin on the way out. Paths opened through a root use the "root."
 * natives and carry the root directory along on each call; the rest use the "os." and "filepath."
 * ones. Walks are run in script, on top of the directory and lstat natives.
 */
#include <string>

#include "jsvm/prelude.h"
#include "jsvm/prelude_bytes.h"

namespace orvell::jsvm {

// $os and $filepath. File information and directory entries are objects
// with the methods name(), size(), mode(), modTime(), isDir() (and type(),
// info() for entries). A root (openRoot) keeps every path inside its
// directory; its files read and write by offset, holding no descriptor
// between calls, so a file never closed leaks nothing. walk and walkDir
// call the callback in lexical order; returning $filepath.skipDir skips a
// directory (or the rest of a file's directory), $filepath.skipAll stops.
PreludePart OsPrelude() {
  // The helpers are spliced in after N and S, inside the same function, so fromBin and binArg stay
  // local to this part. modeOr applies its default just for undefined or null, so an explicit mode
  // of 0 is kept. An info object is a frozen set of getters over the native's data, and toJSON
  // gives that data back for serialising.
  static const std::string source = std::string(R"JS("use strict";
(() => {
const N = __kl.N;
const S = (v) => (v === undefined || v === null ? "" : String(v));
)JS") + std::string(kBytesHelpers) + R"JS(
const info = (d) => Object.freeze({
  name: () => d.name, size: () => d.size, mode: () => d.mode, modTime: () => d.modTime,
  isDir: () => d.isDir, type: () => d.type, info: () => info(d), toJSON: () => d,
});
const modeOr = (m, d) => (m === undefined || m === null ? d : Number(m));

const fileIn = (root, path, writable) => {
  let offset = 0;
  return Object.freeze({
    name: () => path,
    read: (n) => {
      const bytes = fromBin(N("root.read", root, path, offset, n === undefined ? -1 : Number(n)));
      offset += bytes.length;
      return bytes;
    },
    readAll: () => fromBin(N("root.read", root, path, 0, -1)),
    write: (data) => {
      if (!writable) throw new Error("write " + path + ": the file is open for reading only");
      N("root.write", root, path, binArg(data), true);
    },
    stat: () => info(N("root.stat", root, path)),
    close: () => {},
  });
};
const rootOf = (dir) => {
  N("root.check", dir);
  const self = Object.freeze({
    name: () => dir,
    open: (path) => { N("root.stat", dir, S(path)); return fileIn(dir, S(path), false); },
    create: (path) => { N("root.write", dir, S(path), "", false); return fileIn(dir, S(path), true); },
    readFile: (path) => fromBin(N("root.read", dir, S(path), 0, -1)),
    writeFile: (path, data, perm) => { N("root.write", dir, S(path), binArg(data), false, modeOr(perm, 0o644)); },
    mkdir: (path, perm) => { N("root.mkdir", dir, S(path), modeOr(perm, 0o755)); },
    remove: (path) => { N("root.remove", dir, S(path)); },
    removeAll: (path) => { N("root.removeAll", dir, S(path)); },
    stat: (path) => info(N("root.stat", dir, S(path))),
    lstat: (path) => info(N("root.stat", dir, S(path))),
    readDir: (path) => N("root.readDir", dir, path === undefined ? "." : S(path)).map(info),
    openRoot: (path) => rootOf(N("filepath.join", dir, S(path))),
    close: () => {},
  });
  return self;
};

class Command {
  constructor(path, args) {
    this.path = S(path);
    this.args = args.map(S);
    this.dir = "";
    this.env = undefined;
    this.stdin = "";
  }
  _run(combined) {
    const spec = { path: this.path, args: this.args, dir: S(this.dir), stdin: S(this.stdin), combined };
    if (Array.isArray(this.env)) spec.env = this.env.map(S);
    const done = N("os.run", spec);
    const result = { stdout: fromBin(done.stdout), stderr: fromBin(done.stderr), code: done.code };
    if (done.code !== 0) {
      const error = new Error(done.code < 0 ? "signal: " + -done.code : "exit status " + done.code);
      error.exitCode = done.code;
      error.stderr = new TextDecoderLite().decode(result.stderr);
      throw error;
    }
    return result;
  }
  run() { this._run(false); }
  output() { return this._run(false).stdout; }
  combinedOutput() { return this._run(true).stdout; }
}
class TextDecoderLite { decode(bytes) { return N("bytes.text", binArg(bytes)); } }
const cmd = (path, ...args) => new Command(path, args);

__kl.define("$os", Object.freeze({
  get args() { return N("os.args"); },
  cmd, exec: cmd,
  exit: (code) => N("os.exit", Number(code) || 0),
  getenv: (name) => N("os.getenv", S(name)),
  readFile: (path) => fromBin(N("os.readFile", S(path))),
  writeFile: (path, data, perm) => { N("os.writeFile", S(path), binArg(data), modeOr(perm, 0o644)); },
  stat: (path) => info(N("os.stat", S(path))),
  lstat: (path) => info(N("os.lstat", S(path))),
  readDir: (path) => N("os.readDir", S(path)).map(info),
  tempDir: () => N("os.tempDir"),
  truncate: (path, size) => { N("os.truncate", S(path), Number(size) || 0); },
  getwd: () => N("os.getwd"),
  mkdir: (path, perm) => { N("os.mkdir", S(path), modeOr(perm, 0o755)); },
  mkdirAll: (path, perm) => { N("os.mkdirAll", S(path), modeOr(perm, 0o755)); },
  rename: (from, to) => { N("os.rename", S(from), S(to)); },
  remove: (path) => { N("os.remove", S(path)); },
  removeAll: (path) => { N("os.removeAll", S(path)); },
  dirFS: (dir) => rootOf(S(dir)),
  openRoot: (dir) => rootOf(S(dir)),
  openInRoot: (dir, name) => rootOf(S(dir)).open(name),
}));

const skipDir = Object.freeze(new Error("skip this directory"));
const skipAll = Object.freeze(new Error("skip everything and stop the walk"));
const join = (...parts) => N("filepath.join", ...parts.map(S));
const lstat = (path) => { try { return [info(N("os.lstat", path)), undefined]; } catch (e) { return [undefined, e]; } };
const readDir = (path) => { try { return [N("os.readDir", path), undefined]; } catch (e) { return [[], e]; } };
const outcome = (r) => {
  if (r === skipDir || r === skipAll) return r;
  if (r instanceof Error) throw r;
  return undefined;
};
// One node of a walk; gives skipAll to stop, skipDir to skip the rest of
// the parent directory.
const walkNode = (path, entry, fn, dirEntries) => {
  let r = outcome(fn(path, entry, undefined));
  if (!entry.isDir()) return r;
  if (r) return r === skipDir ? undefined : r;
  const [names, err] = readDir(path);
  if (err) {
    r = outcome(fn(path, entry, err));
    if (r) return r === skipDir ? undefined : r;
  }
  for (const d of names) {
    const child = join(path, d.name);
    let node = info(d);
    if (!dirEntries) {
      const [st, e] = lstat(child);
      if (e) {
        r = outcome(fn(child, undefined, e));
        if (r) return r;
        continue;
      }
      node = st;
    }
    r = walkNode(child, node, fn, dirEntries);
    if (r === skipAll) return r;
    if (r === skipDir) break;
  }
  return undefined;
};
const walk = (dirEntries) => (root, fn) => {
  root = S(root);
  const [st, err] = lstat(root);
  if (err) {
    outcome(fn(root, undefined, err));
    return;
  }
  walkNode(root, st, fn, dirEntries);
};

__kl.define("$filepath", Object.freeze({
  base: (p) => N("filepath.base", S(p)),
  clean: (p) => N("filepath.clean", S(p)),
  dir: (p) => N("filepath.dir", S(p)),
  ext: (p) => N("filepath.ext", S(p)),
  fromSlash: (p) => S(p),
  toSlash: (p) => S(p),
  glob: (pattern) => N("filepath.glob", S(pattern)),
  isAbs: (p) => S(p).startsWith("/"),
  join,
  match: (pattern, name) => N("filepath.match", S(pattern), S(name)),
  rel: (base, target) => N("filepath.rel", S(base), S(target)),
  split: (p) => N("filepath.split", S(p)),
  splitList: (p) => N("filepath.splitList", S(p)),
  walk: walk(false),
  walkDir: walk(true),
  skipDir, skipAll,
  separator: "/", listSeparator: ":",
}));
})();
)JS";
  // The joined text is static: it is built on the first call and lasts for the rest of the
  // program, so a part may refer to it without owning it.
  return {"os", {"$os", "$filepath"}, source};
}

}  // namespace orvell::jsvm
