#pragma once

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "hook/app_hooks.h"
#include "jsvm/runtime.h"

namespace orvell {
class RequestEvent;
struct RecordRequestEvent;
}  // namespace orvell

namespace orvell::jsvm {

// The event descriptions of the record request, record model and plain
// application hooks (loader_bindings.cc) and of every other hook
// (hook_events.cc).
void AddRequester(RequestEvent& request, RunContext& run, boost::json::object& event);
boost::json::object Describe(RecordRequestEvent& e, RunContext& run);
boost::json::object Describe(BootstrapEvent& e, RunContext& run);
boost::json::object Describe(TerminateEvent& e, RunContext& run);
boost::json::object Describe(SettingsReloadEvent& e, RunContext& run);
boost::json::object Describe(RecordEvent& e, RunContext& run);
boost::json::object Describe(RecordErrorEvent& e, RunContext& run);

// Binds a compiled handler to one application hook with the given tags.
using Binder = std::function<void(std::vector<std::string> tags, std::shared_ptr<Program> program)>;

// A binder for a tagged hook. Describe(EventT&, RunContext&) (found by
// argument lookup) fills the run from the event and returns what the
// script's event object is built from.
template <class EventT>
Binder TaggedBinder(const std::shared_ptr<Runtime>& runtime,
                    TaggedHook<EventT> (AppHooks::*getter)(std::vector<std::string>)) {
  return [runtime, getter](std::vector<std::string> tags, std::shared_ptr<Program> program) {
    auto hook = (runtime->app().Hooks().*getter)(std::move(tags));
    hook.BindFunc([runtime, program](EventT& e) -> Result<void> {
      RunContext run;
      boost::json::object event = Describe(e, run);
      // Events of the database layer alone (no application object) run
      // with the base application.
      if (!run.app) run.app = &runtime->app();
      return runtime->Run(*program, run, event);
    });
  };
}

template <class EventT>
Binder PlainBinder(const std::shared_ptr<Runtime>& runtime, Hook<EventT>& (AppHooks::*getter)()) {
  return [runtime, getter](std::vector<std::string>, std::shared_ptr<Program> program) {
    (runtime->app().Hooks().*getter)().BindFunc([runtime, program](EventT& e) -> Result<void> {
      RunContext run;
      boost::json::object event = Describe(e, run);
      // Events of the database layer alone (no application object) run
      // with the base application.
      if (!run.app) run.app = &runtime->app();
      return runtime->Run(*program, run, event);
    });
  };
}

// Adds the binders of the model, collection, auth, mail, realtime,
// settings, files, batch and backup hooks (hook_events.cc).
void AddEventHookBinders(const std::shared_ptr<Runtime>& runtime, std::map<std::string, Binder>& binders);

}  // namespace orvell::jsvm
