// The registration functions of the loader interpreter: one per supported
// application hook, routerAdd and routerUse.

#include <boost/json/serialize.hpp>

#include <map>

#include "apis/record_events.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "jsvm/hook_binder.h"
#include "jsvm/loader.h"
#include "jsvm/name_mapper.h"
#include "jsvm/native_args.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

// The request hooks of the record API, whose event carries a request.
#define ORVELL_JSVM_RECORD_REQUEST_HOOKS(X) \
  X(RecordViewRequest)                      \
  X(RecordCreateRequest)                    \
  X(RecordUpdateRequest)                    \
  X(RecordDeleteRequest)

// The record model hooks.
#define ORVELL_JSVM_RECORD_HOOKS(X) \
  X(RecordValidate)                 \
  X(RecordCreate)                   \
  X(RecordCreateExecute)            \
  X(RecordAfterCreateSuccess)       \
  X(RecordUpdate)                   \
  X(RecordUpdateExecute)            \
  X(RecordAfterUpdateSuccess)       \
  X(RecordDelete)                   \
  X(RecordDeleteExecute)            \
  X(RecordAfterDeleteSuccess)

// A list macro applies X to each of its names. A name added to a list gets its binder in Binders
// without further change there, but AppHooks must have a member with that name after "On".
#define ORVELL_JSVM_RECORD_ERROR_HOOKS(X) \
  X(RecordAfterCreateError)               \
  X(RecordAfterUpdateError)               \
  X(RecordAfterDeleteError)

// Plain application hooks whose event carries the application only.
#define ORVELL_JSVM_APP_HOOKS(X) \
  X(Bootstrap)                   \
  X(Terminate)                   \
  X(SettingsReload)

}  // namespace

// Adds the request's part of the event. The shared pointer goes into run.owned because AddRecord
// gets only the raw pointer, so the run itself keeps the record alive. Without an authenticated
// record the "auth" key is absent.
void AddRequester(RequestEvent& request, RunContext& run, json::object& event) {
  event["request"] = true;
  event["method"] = request.request().method;
  if (request.auth) {
    run.owned.push_back(request.auth);
    event["auth"] = run.AddRecord(request.auth.get());
  }
}

// Fills the run with what the handler needs and returns the event's plain data as JSON. The keys
// "record" and "collection" are present only when the event has them.
json::object Describe(RecordRequestEvent& e, RunContext& run) {
  json::object event;
  run.app = e.request->app;
  run.request = e.request;
  // The event is captured by reference, so run.next must not be called once the event is gone. The
  // other overloads do the same.
  run.next = [&e] { return e.Next(); };
  AddRequester(*e.request, run, event);
  if (e.record) {
    run.owned.push_back(e.record);
    event["record"] = run.AddRecord(e.record.get());
  }
  if (e.collection) event["collection"] = e.collection->ToJson();
  return event;
}

// The event has no data of its own, so the object stays empty and only the application and the
// continuation are set on the run.
json::object Describe(BootstrapEvent& e, RunContext& run) {
  run.app = e.app;
  run.next = [&e] { return e.Next(); };
  return {};
}

json::object Describe(TerminateEvent& e, RunContext& run) {
  run.app = e.app;
  run.next = [&e] { return e.Next(); };
  return json::object{{"isRestart", e.is_restart}};
}

json::object Describe(SettingsReloadEvent& e, RunContext& run) {
  run.app = e.app;
  run.next = [&e] { return e.Next(); };
  return {};
}

json::object Describe(RecordEvent& e, RunContext& run) {
  json::object event;
  run.app = e.app;
  run.next = [&e] { return e.Next(); };
  // Nothing is added to run.owned here, unlike for a request event, so the record has to outlive
  // its use by the run.
  if (e.record) event["record"] = run.AddRecord(e.record);
  event["type"] = e.type;
  return event;
}

json::object Describe(RecordErrorEvent& e, RunContext& run) {
  // The cast selects the RecordEvent overload. Without it the call would resolve to this same
  // function and recurse without end.
  json::object event = Describe(static_cast<RecordEvent&>(e), run);
  event["error"] = e.error.message();
  return event;
}

namespace {

// Builds the table from script function name to binder. The macro lists are expanded twice with
// different meanings of ORVELL_JSVM_BINDER: first for hooks bound with tags, then for the plain
// application hooks.
std::map<std::string, Binder> Binders(const std::shared_ptr<Runtime>& runtime) {
  std::map<std::string, Binder> binders;
// The name is used both as text and as a member: RecordCreate gives the key
// MapName("OnRecordCreate") and the hook &AppHooks::OnRecordCreate.
#define ORVELL_JSVM_BINDER(name) binders[MapName("On" #name)] = TaggedBinder(runtime, &AppHooks::On##name);
  ORVELL_JSVM_RECORD_REQUEST_HOOKS(ORVELL_JSVM_BINDER)
  ORVELL_JSVM_RECORD_HOOKS(ORVELL_JSVM_BINDER)
  ORVELL_JSVM_RECORD_ERROR_HOOKS(ORVELL_JSVM_BINDER)
#undef ORVELL_JSVM_BINDER
#define ORVELL_JSVM_BINDER(name) binders[MapName("On" #name)] = PlainBinder(runtime, &AppHooks::On##name);
  ORVELL_JSVM_APP_HOOKS(ORVELL_JSVM_BINDER)
#undef ORVELL_JSVM_BINDER
  AddEventHookBinders(runtime, binders);
  return binders;
}

// Reads leniently: a value that is no array gives an empty list, and items that are not texts are
// dropped, so ["a", 1, "b"] gives "a" and "b", with "b" moving to position 1.
std::vector<std::string> Texts(const json::value& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value.as_array()) {
    if (item.is_string()) out.emplace_back(item.as_string());
  }
  return out;
}

// The loader's script side: checks and converts what the hook files pass.
constexpr std::string_view kLoaderScript = R"JS("use strict";
(() => {
const N = __native;
const source = (h, what) => {
  if (h === undefined || h === null) throw new Error(what + " must be non-nil");
  if (typeof h === "function") return h.toString();
  if (typeof h === "string") return h;
  throw new Error("the " + what + " type " + typeof h + " is not supported by the script engine");
};
const middleware = (m) => {
  if (m === undefined || m === null) throw new Error("middleware must be non-nil");
  if (m instanceof Middleware) {
    if (!m.source) throw new Error("missing or invalid Middleware function");
    return { source: m.source, priority: m.priority, id: m.id };
  }
  if (typeof m === "object" && typeof m.__middleware === "string") return { native: m.__middleware, args: m.args };
  return { source: source(m, "middleware"), priority: 0, id: "" };
};
const wrapAll = (list, prefix) => {
  try { return list.map(middleware); } catch (e) { throw new Error(prefix + " failed to wrap middlewares: " + e.message); }
};
globalThis.routerAdd = (method, path, handler, ...middlewares) => {
  const wrapped = wrapAll(middlewares, "[routerAdd]");
  let h;
  try {
    h = handler !== null && typeof handler === "object" && typeof handler.__handler === "string"
      ? { native: handler.__handler, args: handler.args } : source(handler, "handler");
  } catch (e) { throw new Error("[routerAdd] failed to wrap handler: " + e.message); }
  N("routerAdd", String(method).toUpperCase(), String(path), h, wrapped);
};
globalThis.routerUse = (...middlewares) => { N("routerUse", wrapAll(middlewares, "[routerUse]")); };
for (const name of N("hookNames")) {
  globalThis[name] = (handler, ...tags) => { N("bindHook", name, source(handler, "handler"), tags.map(String)); };
}
})();
)JS";

}  // namespace

std::string WrapHookHandler(const std::string& source) {
  // The parentheses make the handler's text an expression, so a function written as a declaration
  // can be called at once. The outer function takes the first of __args as e and sets $app from it
  // before the handler runs, then hands back the handler's result.
  return "\"use strict\";{(function(e) { $app = e.app; return (" + source +
         ").call(undefined, e) }).apply(undefined, __args)}";
}

std::string WrapRouteHandler(const std::string& source) {
  // Passes all of __args on and leaves $app alone. The source "(c) => c.next()" becomes a block
  // holding ((c) => c.next()).apply(undefined, __args).
  return "\"use strict\";{(" + source + ").apply(undefined, __args)}";
}

// The natives are set first and the script is evaluated last, because it asks for "hookNames"
// while it runs. `out` is captured by reference in the natives, so it must outlive every call the
// hook files make to them.
void InstallLoaderBindings(const std::shared_ptr<Runtime>& runtime, ScriptVm& vm, Registrations& out) {
  // Shared by the "hookNames" and "bindHook" natives, so the names offered to scripts and the
  // names accepted back come from one table, which lives as long as either of them.
  auto binders = std::make_shared<std::map<std::string, Binder>>(Binders(runtime));
  ScriptVm* self = &vm;
  auto& engine = vm.engine();
  // Checks a wrapped program once, here, so a broken handler fails its file.
  auto compile = [self, runtime](const std::string& wrapped) -> ScriptResult<std::shared_ptr<Program>> {
    // The wrapped text is checked, not the bare source, since this is the text the Program keeps.
    if (auto checked = self->engine().CheckSyntax(wrapped, runtime->script_name()); !checked) {
      return std::unexpected(checked.error());
    }
    return std::make_shared<Program>(Program{wrapped});
  };
  // Converts the list prepared by the script's wrapAll, where an item is either {native, args} or
  // {source, priority, id}. Items of another shape are skipped, but a source that does not compile
  // fails the whole list.
  auto middlewares = [compile](const json::value& list) -> ScriptResult<std::vector<MiddlewareSpec>> {
    std::vector<MiddlewareSpec> specs;
    if (!list.is_array()) return specs;
    for (const auto& item : list.as_array()) {
      if (!item.is_object()) continue;
      const auto& object = item.as_object();
      MiddlewareSpec spec;
      // A built-in middleware leaves `program` null, and a script one leaves `native` empty.
      // Priority and id are read only for script ones.
      if (const auto* native = object.if_contains("native"); native && native->is_string()) {
        spec.native = std::string(native->as_string());
        if (const auto* args = object.if_contains("args")) spec.args = Texts(*args);
      } else {
        const auto* source = object.if_contains("source");
        if (!source || !source->is_string()) continue;
        auto program = compile(WrapRouteHandler(std::string(source->as_string())));
        if (!program) return std::unexpected(program.error());
        spec.program = *program;
        if (const auto* priority = object.if_contains("priority"); priority && priority->is_number()) {
          spec.priority = static_cast<int>(args::IntegerOf(*priority));
        }
        if (const auto* id = object.if_contains("id"); id && id->is_string()) spec.id = std::string(id->as_string());
      }
      specs.push_back(std::move(spec));
    }
    return specs;
  };

  engine.SetNative("hookNames", [binders](const json::array&) -> ScriptResult<json::value> {
    json::array names;
    // The script defines one global function for each of these names, and that function sends its
    // own name back to "bindHook".
    for (const auto& [name, _] : *binders) names.emplace_back(name);
    return names;
  });
  engine.SetNative("bindHook", [binders, compile](const json::array& args) -> ScriptResult<json::value> {
    std::string name = args.size() > 0 && args[0].is_string() ? std::string(args[0].as_string()) : "";
    auto found = binders->find(name);
    if (found == binders->end()) return std::unexpected(ScriptException{"unknown hook " + name, {}});
    std::string source = args.size() > 1 && args[1].is_string() ? std::string(args[1].as_string()) : "";
    // Compiled before the binder is called, so a handler with a syntax error binds nothing.
    auto program = compile(WrapHookHandler(source));
    if (!program) return std::unexpected(program.error());
    found->second(Texts(args.size() > 2 ? args[2] : json::value()), *program);
    return nullptr;
  });
  // Arguments come in the order method, path, handler, middlewares. The handler is a source text
  // or an object with "native"; for {native: "static", args: [...]} the route gets a name and
  // arguments, and its `handler` stays null.
  engine.SetNative("routerAdd", [compile, middlewares, &out](const json::array& args) -> ScriptResult<json::value> {
    RouteSpec route;
    route.method = args.size() > 0 && args[0].is_string() ? std::string(args[0].as_string()) : "";
    route.path = args.size() > 1 && args[1].is_string() ? std::string(args[1].as_string()) : "";
    const auto* native = args.size() > 2 && args[2].is_object() ? args[2].as_object().if_contains("native") : nullptr;
    if (native && native->is_string()) {
      route.native = std::string(native->as_string());
      route.args = Texts(args[2].as_object().contains("args") ? args[2].as_object().at("args") : json::value());
    } else {
      std::string source = args.size() > 2 && args[2].is_string() ? std::string(args[2].as_string()) : "";
      auto handler = compile(WrapRouteHandler(source));
      if (!handler) {
        // The error is built anew to carry the same prefix that the script side uses for its own
        // wrapping errors.
        return std::unexpected(ScriptException{"[routerAdd] failed to wrap handler: " + handler.error().message, {}});
      }
      route.handler = *handler;
    }
    auto wrapped = middlewares(args.size() > 3 ? args[3] : json::value());
    if (!wrapped) {
      return std::unexpected(ScriptException{"[routerAdd] failed to wrap middlewares: " + wrapped.error().message, {}});
    }
    route.middlewares = std::move(*wrapped);
    // Reached only when the handler and all middlewares compiled, so `out` gets no half-built
    // route.
    out.routes.push_back(std::move(route));
    return nullptr;
  });
  engine.SetNative("routerUse", [middlewares, &out](const json::array& args) -> ScriptResult<json::value> {
    auto wrapped = middlewares(args.size() > 0 ? args[0] : json::value());
    if (!wrapped) {
      return std::unexpected(ScriptException{"[routerUse] failed to wrap middlewares: " + wrapped.error().message, {}});
    }
    // The list is converted in full before this loop: if the second of three middlewares is
    // broken, none of the three is added.
    for (auto& spec : *wrapped) out.global_middlewares.push_back(std::move(spec));
    return nullptr;
  });
  engine.Evaluate(kLoaderScript, runtime->script_name());
}

}  // namespace orvell::jsvm
