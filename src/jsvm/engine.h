#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvell::jsvm {

// What a script threw, or the reason of a promise it rejected: the message
// (an error's "message", else the value as text) and, when the value is an
// object, its own enumerable members.
struct ScriptException {
  std::string message;
  boost::json::object members;
};

template <class T>
using ScriptResult = std::expected<T, ScriptException>;

// The completion value of a run, as JSON (undefined and values JSON cannot
// hold give null), and whether the script gave a promise (already settled).
struct Completion {
  boost::json::value value;
  bool was_promise = false;
};

// A native function scripts call as __native(name, args...). Its arguments
// arrive as JSON (functions as null, undefined as null); a failure is thrown
// in script as an Error with the message and the members given.
using NativeFunction = std::function<ScriptResult<boost::json::value>(const boost::json::array& args)>;

// One ECMAScript interpreter with a heap of its own. It is not thread safe:
// one thread at a time, and every value it hands out is plain data.
class Interpreter {
 public:
  virtual ~Interpreter() = default;

  // Makes `fn` callable from script through __native(name, ...).
  virtual void SetNative(std::string name, NativeFunction fn) = 0;

  // Compiles and runs `source` (named `source_name` in stack traces) in the
  // global scope, then runs every queued promise job. A thrown exception, a
  // completion value that is an Error, a rejected promise and a promise
  // still pending once the job queue is empty are failures; a fulfilled
  // promise gives its value.
  virtual ScriptResult<Completion> Evaluate(std::string_view source, std::string_view source_name) = 0;

  // Whether `source` parses, without running it.
  virtual ScriptResult<void> CheckSyntax(std::string_view source, std::string_view source_name) = 0;
};

// A new interpreter with the standard built-ins and __native.
std::unique_ptr<Interpreter> NewInterpreter();

}  // namespace orvell::jsvm
