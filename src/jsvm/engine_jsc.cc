// The interpreter on JavaScriptCore's C API. Each interpreter is a global
// context (a realm: its own global object and built-ins) in the context
// group (the VM) of the thread that made it. Making a VM costs several
// times a realm, and a VM entered by many threads stops all of them at each
// of its garbage collections; one VM per thread avoids both, and threads
// still run their interpreters at the same time.

#include <JavaScriptCore/JavaScript.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "jsvm/engine.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

// Owns one JSStringRef.
class JsString {
 public:
  explicit JsString(std::string_view text) : ref_(JSStringCreateWithUTF8CString(std::string(text).c_str())) {}
  explicit JsString(JSStringRef adopted) : ref_(adopted) {}
  ~JsString() {
    if (ref_) JSStringRelease(ref_);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return ref_; }

  std::string Utf8() const {
    if (!ref_) return {};
    std::string out(JSStringGetMaximumUTF8CStringSize(ref_), '\0');
    size_t written = JSStringGetUTF8CString(ref_, out.data(), out.size());
    out.resize(written > 0 ? written - 1 : 0);
    return out;
  }

 private:
  JSStringRef ref_;
};

// Helpers of the engine itself, kept on the global object under one name.
constexpr std::string_view kHelpers = R"JS(
Object.defineProperty(globalThis, "__engine", { value: Object.freeze({
  describe(value) {
    const out = { message: "", members: {} };
    if (value !== null && (typeof value === "object" || typeof value === "function")) {
      try {
        for (const key of Object.keys(value)) {
          try { out.members[key] = JSON.parse(JSON.stringify(value[key]) ?? "null"); } catch (_) {}
        }
      } catch (_) {}
      const message = value.message;
      out.message = message !== undefined ? String(message) : String(value);
    } else {
      out.message = String(value);
    }
    return JSON.stringify(out);
  },
  isError(value) { return value instanceof Error; },
  isPromise(value) { return value instanceof Promise; },
  settle(promise) {
    const box = { state: "pending", value: undefined };
    promise.then((v) => { box.state = "fulfilled"; box.value = v; },
                 (r) => { box.state = "rejected"; box.value = r; });
    return box;
  },
}) });
)JS";

// The VM of the calling thread and the class of __native, made on first use
// and released when the thread ends (an interpreter still alive then keeps
// the VM alive until it is destroyed).
struct ThreadEngine {
  JSContextGroupRef group = nullptr;
  JSClassRef native_class = nullptr;

  ThreadEngine(JSObjectCallAsFunctionCallback call_native) : group(JSContextGroupCreate()) {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "NativeFunction";
    definition.callAsFunction = call_native;
    native_class = JSClassCreate(&definition);
  }
  // The VM goes first: destroying it finalises the __native objects still in
  // its heap, which need their class.
  ~ThreadEngine() {
    JSContextGroupRelease(group);
    JSClassRelease(native_class);
  }
  ThreadEngine(const ThreadEngine&) = delete;
  ThreadEngine& operator=(const ThreadEngine&) = delete;
};

class JscInterpreter final : public Interpreter {
 public:
  JscInterpreter() {
    // Per thread by nature: a VM is tied to the threads that enter it.
    thread_local ThreadEngine thread_engine(&JscInterpreter::CallNative);
    native_class_ = JSClassRetain(thread_engine.native_class);
    context_ = JSGlobalContextCreateInGroup(thread_engine.group, nullptr);
    JSObjectRef native = JSObjectMake(context_, native_class_, this);
    JsString name("__native");
    JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), name.get(), native,
                        kJSPropertyAttributeDontEnum | kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete,
                        nullptr);
    JsString helpers(kHelpers);
    JsString source_name("engine");
    JSEvaluateScript(context_, helpers.get(), nullptr, source_name.get(), 1, nullptr);
    JsString engine_name("__engine");
    JSValueRef engine = JSObjectGetProperty(context_, JSContextGetGlobalObject(context_), engine_name.get(), nullptr);
    helpers_ = JSValueToObject(context_, engine, nullptr);
    JSValueProtect(context_, helpers_);
  }

  ~JscInterpreter() override {
    JSValueUnprotect(context_, helpers_);
    JSGlobalContextRelease(context_);
    JSClassRelease(native_class_);
  }

  void SetNative(std::string name, NativeFunction fn) override { natives_[std::move(name)] = std::move(fn); }

  ScriptResult<void> CheckSyntax(std::string_view source, std::string_view source_name) override {
    JsString script(source);
    JsString name(source_name);
    JSValueRef exception = nullptr;
    if (!JSCheckScriptSyntax(context_, script.get(), name.get(), 1, &exception)) {
      return std::unexpected(Describe(exception));
    }
    return {};
  }

  ScriptResult<Completion> Evaluate(std::string_view source, std::string_view source_name) override {
    JsString script(source);
    JsString name(source_name);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, script.get(), nullptr, name.get(), 1, &exception);
    if (exception) return std::unexpected(Describe(exception));
    Completion completion;
    if (CallHelper("isPromise", result)) {
      completion.was_promise = true;
      JSValueRef box = CallHelperValue("settle", result);
      // The promise jobs run when the engine leaves its outermost call; one
      // empty run makes sure every job queued so far has run.
      Drain();
      JSObjectRef box_object = JSValueToObject(context_, box, nullptr);
      std::string state = ToText(Property(box_object, "state"));
      JSValueRef value = Property(box_object, "value");
      if (state == "rejected") return std::unexpected(Describe(value));
      if (state == "pending") {
        return std::unexpected(ScriptException{"the handler's promise was still pending when the handler returned", {}});
      }
      result = value;
    }
    if (CallHelper("isError", result)) return std::unexpected(Describe(result));
    completion.value = ToJson(result);
    return completion;
  }

 private:
  static JSValueRef CallNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t count,
                               const JSValueRef arguments[], JSValueRef* exception) {
    auto* self = static_cast<JscInterpreter*>(JSObjectGetPrivate(function));
    if (count == 0) return JSValueMakeUndefined(ctx);
    std::string name = self->ToText(arguments[0]);
    auto found = self->natives_.find(name);
    if (found == self->natives_.end()) {
      *exception = self->MakeError("unknown native function " + name, {});
      return JSValueMakeUndefined(ctx);
    }
    json::array args;
    for (size_t i = 1; i < count; ++i) args.push_back(self->ToJson(arguments[i]));
    // Copied: the function may replace natives while it runs.
    NativeFunction fn = found->second;
    // Nothing may unwind through the engine's frames: an exception from a
    // native becomes a script error.
    ScriptResult<json::value> result;
    try {
      result = fn(args);
    } catch (const std::exception& e) {
      result = std::unexpected(ScriptException{name + ": " + e.what(), {}});
    } catch (...) {
      result = std::unexpected(ScriptException{name + ": unexpected failure", {}});
    }
    if (!result) {
      *exception = self->MakeError(result.error().message, result.error().members);
      return JSValueMakeUndefined(ctx);
    }
    return self->FromJson(*result);
  }

  void Drain() {
    JsString empty("");
    JSEvaluateScript(context_, empty.get(), nullptr, nullptr, 1, nullptr);
  }

  JSValueRef Property(JSObjectRef object, const char* key) {
    JsString name(key);
    return JSObjectGetProperty(context_, object, name.get(), nullptr);
  }

  JSValueRef CallHelperValue(const char* helper, JSValueRef value) {
    JSValueRef fn = Property(helpers_, helper);
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(context_, JSValueToObject(context_, fn, nullptr), helpers_, 1, &value, &exception);
    return exception ? JSValueMakeUndefined(context_) : result;
  }

  bool CallHelper(const char* helper, JSValueRef value) {
    return JSValueToBoolean(context_, CallHelperValue(helper, value));
  }

  std::string ToText(JSValueRef value) {
    JSValueRef exception = nullptr;
    JSStringRef text = JSValueToStringCopy(context_, value, &exception);
    if (exception || !text) return {};
    return JsString(text).Utf8();
  }

  ScriptException Describe(JSValueRef value) {
    std::string described = ToText(CallHelperValue("describe", value));
    boost::system::error_code ec;
    json::value parsed = json::parse(described, ec);
    ScriptException out;
    if (ec || !parsed.is_object()) {
      out.message = ToText(value);
      return out;
    }
    if (const auto* message = parsed.as_object().if_contains("message"); message && message->is_string()) {
      out.message = std::string(message->as_string());
    }
    if (const auto* members = parsed.as_object().if_contains("members"); members && members->is_object()) {
      out.members = members->as_object();
    }
    return out;
  }

  json::value ToJson(JSValueRef value) {
    if (!value || JSValueIsUndefined(context_, value) || JSValueIsNull(context_, value)) return nullptr;
    JSValueRef exception = nullptr;
    JSStringRef text = JSValueCreateJSONString(context_, value, 0, &exception);
    if (exception || !text) return nullptr;
    boost::system::error_code ec;
    json::value parsed = json::parse(JsString(text).Utf8(), ec);
    return ec ? json::value(nullptr) : parsed;
  }

  JSValueRef FromJson(const json::value& value) {
    if (value.is_null()) return JSValueMakeNull(context_);
    JsString text(json::serialize(value));
    JSValueRef parsed = JSValueMakeFromJSONString(context_, text.get());
    return parsed ? parsed : JSValueMakeUndefined(context_);
  }

  JSValueRef MakeError(const std::string& message, const json::object& members) {
    JSValueRef text = JSValueMakeString(context_, JsString(message).get());
    JSObjectRef error = JSObjectMakeError(context_, 1, &text, nullptr);
    for (const auto& [key, member] : members) {
      JsString name(std::string_view(key.data(), key.size()));
      JSObjectSetProperty(context_, error, name.get(), FromJson(member), kJSPropertyAttributeNone, nullptr);
    }
    return error;
  }

  JSClassRef native_class_ = nullptr;
  JSGlobalContextRef context_ = nullptr;
  JSObjectRef helpers_ = nullptr;
  std::unordered_map<std::string, NativeFunction> natives_;
};

}  // namespace

std::unique_ptr<Interpreter> NewInterpreter() {
  // The engine's allocator sets up its size classes lazily, at the first
  // uses in the process; threads that all make their first interpreter at
  // once were seen to crash there. One interpreter made and run alone first
  // sets them up before any other thread starts.
  static std::once_flag warmed;
  std::call_once(warmed, [] {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    JsString script("JSON.stringify([1, 'a', {b: 2}]); Promise.resolve(1).then(() => 2)");
    JSEvaluateScript(context, script.get(), nullptr, nullptr, 1, nullptr);
    JSGlobalContextRelease(context);
  });
  return std::make_unique<JscInterpreter>();
}

}  // namespace orvell::jsvm
