#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "jsvm/engine.h"
#include "records/record.h"

namespace orvell {
class App;
class RequestEvent;
}  // namespace orvell

namespace orvell::jsvm {

// What one handler run exposes to script: its application, the event's
// continuation and request, and the records it handed out. Proxies in
// script carry the run's token; a proxy kept past its run (in a global, a
// closure or another interpreter) fails with a clear error instead of
// reaching freed native state.
// A member of the event object that script reads and, when `set` is
// given, assigns (event.get / event.set with the member's name).
struct EventSlot {
  std::function<boost::json::value()> get;
  std::function<Result<void>(const boost::json::value&)> set;
};

struct RunContext {
  uint64_t token = 0;
  App* app = nullptr;
  std::function<Result<void>()> next;
  RequestEvent* request = nullptr;
  std::vector<Record*> records;
  std::vector<RecordPtr> owned;  // records found during the run, kept alive
  std::vector<Error> errors;     // native failures thrown into script, by index
  std::map<std::string, EventSlot> slots;  // the event's own members, by name
  bool in_transaction = false;             // `app` is a transaction's copy for now

  // Adds `record` to the run's table and returns its index.
  int64_t AddRecord(Record* record);
};

// An interpreter with the plugin's bindings and the run it serves now.
class ScriptVm {
 public:
  explicit ScriptVm(std::unique_ptr<Interpreter> engine) : engine_(std::move(engine)) {}

  Interpreter& engine() { return *engine_; }

  // The run in progress, or null between runs.
  RunContext* current() { return current_; }
  RunContext* Enter(RunContext* run) { return std::exchange(current_, run); }

  // The run `token` names: the current one, else the error scripts see for
  // a proxy kept past its run.
  ScriptResult<RunContext*> RunFor(const boost::json::value& token);

  // Throws `error` into script keeping the error itself for the run, so
  // that an uncaught exception gives it back unchanged.
  ScriptException Throw(const Error& error);

  // The error of a failed run: a native error thrown back out unchanged,
  // an ApiError built in script with its status, message and data, else
  // the exception's message.
  Error Normalize(const ScriptException& exception);

 private:
  std::unique_ptr<Interpreter> engine_;
  RunContext* current_ = nullptr;
};

}  // namespace orvell::jsvm
