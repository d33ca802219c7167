/*
 * Generates a TypeScript declaration file from live interpreters and writes it to disk when its
 * version mark has changed. GenerateTypesFile builds a hook and a migration interpreter, and Walk
 * runs a script in each that describes its globals as JSON. Declare turns those descriptions into
 * declarations, with globals found on one side only marked as such. The text starts with a
 * fixed-width number, which RefreshTypesFile compares with the start of the existing file to
 * decide whether to replace it.
 */
#include "jsvm/types_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/base_app.h"
#include "jsvm/loader.h"
#include "jsvm/runtime.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Length of the first line without its newline: "// " is 3 characters and the padded number 10.
constexpr size_t kVersionMarkSize = 13;

// Describes the globals of the interpreter it runs in, except the standard
// ones (`builtins`) and the internal ones (two leading underscores, but
// for __hooks). Reading
// a lazy global loads its piece.
constexpr std::string_view kWalkScript = R"JS(((builtins) => {
  const skip = new Set(builtins);
  const ident = /^[A-Za-z_$][\w$]*$/;
  const params = (fn) => {
    const text = Function.prototype.toString.call(fn);
    let list;
    const arrow = /^(?:async\s*)?([A-Za-z_$][\w$]*)\s*=>/.exec(text);
    if (arrow) list = arrow[1];
    else {
      const open = /^[^(]*\(([^)]*)\)/.exec(text);
      if (!open) return null;
      list = open[1];
    }
    const names = list.split(",").map((p) => p.trim()).filter((p) => p !== "");
    const out = [];
    for (const p of names) {
      const rest = p.startsWith("...");
      const name = (rest ? p.slice(3) : p).split("=")[0].trim();
      if (!ident.test(name)) return null;
      out.push({ name, rest });
    }
    return out;
  };
  const describe = (value, depth) => {
    if (typeof value === "function") {
      const text = Function.prototype.toString.call(value);
      if (/^class\b/.test(text)) {
        const methods = [];
        const builtin = (proto) => {
          const ctor = Object.getOwnPropertyDescriptor(proto, "constructor");
          return ctor && typeof ctor.value === "function" && skip.has(ctor.value.name) &&
                 globalThis[ctor.value.name] === ctor.value;
        };
        for (let proto = value.prototype; proto && !builtin(proto); proto = Object.getPrototypeOf(proto)) {
          for (const key of Object.getOwnPropertyNames(proto)) {
            if (key !== "constructor" && !methods.includes(key) && ident.test(key)) methods.push(key);
          }
        }
        let ctor = null;
        const found = /constructor\s*\(([^)]*)\)/.exec(text);
        if (found) {
          try { ctor = params(eval("(function(" + found[1] + ") {})")); } catch (_) { ctor = null; }
        }
        return { kind: "class", params: ctor, methods };
      }
      return { kind: "function", params: params(value) };
    }
    if (value !== null && typeof value === "object" && !Array.isArray(value) && depth < 2) {
      const members = {};
      for (const key of Object.keys(value).sort()) {
        if (!ident.test(key)) continue;
        let member;
        try { member = value[key]; } catch (_) { continue; }
        members[key] = describe(member, depth + 1);
      }
      return { kind: "object", members };
    }
    return { kind: "value", type: value === null ? "null" : typeof value };
  };
  const names = Object.getOwnPropertyNames(globalThis)
                     .filter((n) => !skip.has(n) && (!n.startsWith("__") || n === "__hooks"));
  const out = {};
  for (const name of names.sort()) {
    let value;
    try { value = globalThis[name]; } catch (_) { continue; }
    out[name] = describe(value, 0);
  }
  return out;
})
)JS";

// The walk gives null when it cannot read a parameter list, for example one with destructuring,
// and the function is then declared to take anything. Otherwise a plain `a` and a rest parameter
// `b` give "a?: any, ...b: any[]". Plain parameters are optional because JavaScript lets a caller
// leave them out.
std::string Params(const json::value& params) {
  if (!params.is_array()) return "...args: any[]";
  std::string out;
  for (const auto& p : params.as_array()) {
    if (!out.empty()) out += ", ";
    std::string name(p.at("name").as_string());
    out += p.at("rest").as_bool() ? "..." + name + ": any[]" : name + "?: any";
  }
  return out;
}

// Appends the declaration of one described value to `out`. With `member` set it is written as part
// of an enclosing object, so without "declare". Only objects nest, and the walk stops describing
// members at depth 2: an object that deep arrives as a plain value and is declared as any.
void Declare(const std::string& name, const json::object& d, const std::string& indent, bool member,
             std::string& out) {
  std::string kind(d.at("kind").as_string());
  if (kind == "function") {
    out += indent + (member ? "" : "declare function ") + name + "(" + Params(d.at("params")) + "): any;\n";
  } else if (kind == "class") {
    out += indent + (member ? "" : "declare ") + "class " + name + " {\n";
    out += indent + "  constructor(" + Params(d.at("params")) + ");\n";
    for (const auto& method : d.at("methods").as_array()) {
      out += indent + "  " + std::string(method.as_string()) + "(...args: any[]): any;\n";
    }
    // The walk lists the methods on the prototypes but not the fields an instance gets later, so
    // this index signature lets scripts use those without a type error.
    out += indent + "  [key: string]: any;\n" + indent + "}\n";
  } else if (kind == "object") {
    out += indent + (member ? name + ": {\n" : "declare var " + name + ": {\n");
    for (const auto& [key, value] : d.at("members").as_object()) {
      const auto& inner = value.as_object();
      if (inner.at("kind") == "object") {
        Declare(std::string(key), inner, indent + "  ", true, out);
      } else if (inner.at("kind") == "function") {
        out += indent + "  " + std::string(key) + "(" + Params(inner.at("params")) + "): any;\n";
      } else if (inner.at("kind") == "class") {
        // An object type cannot contain a class declaration, so the class becomes a property with
        // a construct signature.
        out += indent + "  " + std::string(key) + ": new (...args: any[]) => any;\n";
      } else {
        out += indent + "  " + std::string(key) + ": any;\n";
      }
    }
    out += indent + "}" + (member ? ";\n" : ";\n");
  } else {
    out += indent + (member ? "" : "declare var ") + name + ": any;\n";
  }
}

Result<json::object> Walk(ScriptVm& vm, const json::array& builtins) {
  // kWalkScript is a function expression in parentheses, and the list appended in a second pair
  // calls it. The newline between them does not end the statement, because JavaScript continues an
  // expression when the next line starts with a parenthesis.
  std::string call = std::string(kWalkScript) + "(" + json::serialize(builtins) + ")";
  auto walked = vm.engine().Evaluate(call, "types.d.ts");
  if (!walked) return Fail("describe the script globals: " + walked.error().message);
  if (!walked->value.is_object()) return Fail("describe the script globals: no description");
  return walked->value.as_object();
}

}  // namespace

std::string GenerateTypesFile(int64_t generated) {
  BaseApp app(BaseAppConfig{});
  auto runtime = std::make_shared<Runtime>(app, "", "kl.js", nullptr);
  auto bare = NewInterpreter();
  // The globals of an interpreter without bindings are the standard ones the walk has to skip.
  // Should this evaluation fail, the list is empty and the standard globals are described too.
  auto names = bare->Evaluate("Object.getOwnPropertyNames(globalThis)", "types.d.ts");
  json::array builtins = names && names->value.is_array() ? names->value.as_array() : json::array();

  auto hooks_vm = runtime->NewVm(true);
  Registrations ignored;
  // NewVm leaves out the loader's registration functions, so they have to be installed before the
  // walk for the file to declare them.
  InstallLoaderBindings(runtime, *hooks_vm, ignored);
  auto hooks = Walk(*hooks_vm, builtins);
  auto migrations_vm = runtime->NewVm(false);
  auto migrations = Walk(*migrations_vm, builtins);

  std::string out = std::to_string(generated);
  // Pads to ten digits, so 42 gives "// 0000000042". The min keeps the unsigned subtraction from
  // wrapping when the number is longer than ten characters.
  out = "// " + std::string(10 - std::min<size_t>(10, out.size()), '0') + out + "\n";
  out +=
      "// Declarations of what hook files (kl_hooks) and migration files (kl_migrations) see, generated from the\n"
      "// script bindings. Values cross between scripts and the server as JSON.\n\n";
  if (!hooks || !migrations) {
    out += "// The bindings could not be described: " +
           (hooks ? migrations.error().message() : hooks.error().message()) + "\n";
    return out;
  }
  for (const auto& [name, d] : *hooks) {
    // A global that both kinds of interpreter have is declared once, from the hook description and
    // without this note.
    if (!migrations->contains(name)) out += "/** Hook files only. */\n";
    Declare(std::string(name), d.as_object(), "", false, out);
  }
  for (const auto& [name, d] : *migrations) {
    // Already declared by the loop above; a second declaration of the same name could clash with
    // it.
    if (hooks->contains(name)) continue;
    out += "/** Migration files only. */\n";
    Declare(std::string(name), d.as_object(), "", false, out);
  }
  return out;
}

Result<void> RefreshTypesFile(const std::string& dir, std::string_view content) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("create " + dir));
  fs::path path = fs::path(dir) / "types.d.ts";
  {
    std::ifstream in(path, std::ios::binary);
    std::string mark(kVersionMarkSize, '\0');
    // Only the mark is compared, so edits further down the file survive until the number changes.
    // A missing file, or one shorter than the mark, fails the read and is written anew.
    if (in && in.read(mark.data(), static_cast<std::streamsize>(mark.size())) &&
        mark == content.substr(0, kVersionMarkSize)) {
      return {};
    }
  }
  // Written beside the target and renamed over it, so an editor never reads
  // half a file.
  fs::path temp = path;
  temp += ".tmp";
  // O_TRUNC clears what an interrupted write may have left behind, and O_NOFOLLOW makes the open
  // fail when the temporary name is a symbolic link.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Fail(Error::FromErrno(errno).Wrap("write " + path.string()));
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // close can report a write error that was delayed until then, so it has to succeed before the
  // rename replaces the old file.
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int failure = errno;
    ::unlink(temp.c_str());
    return Fail(Error::FromErrno(failure).Wrap("write " + path.string()));
  }
  return {};
}

}  // namespace orvell::jsvm
