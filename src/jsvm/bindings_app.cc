// The natives behind event members (slots) and the application proxy's
// operations beyond the core ones.

#include "jsvm/bindings_app.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

std::string Text(const json::array& args, size_t i) {
  if (i >= args.size() || !args[i].is_string()) return {};
  return std::string(args[i].as_string());
}

const json::value& Arg(const json::array& args, size_t i) {
  static const json::value kNull;
  return i < args.size() ? args[i] : kNull;
}

}  // namespace

void InstallAppBindings(Runtime& runtime, ScriptVm& vm) {
  (void)runtime;
  ScriptVm* self = &vm;
  auto& engine = vm.engine();

  auto slot_of = [self](const json::array& args) -> ScriptResult<EventSlot*> {
    auto run = self->RunFor(Arg(args, 0));
    if (!run) return std::unexpected(run.error());
    auto found = (*run)->slots.find(Text(args, 1));
    if (found == (*run)->slots.end()) return std::unexpected(ScriptException{"unknown event member " + Text(args, 1), {}});
    return &found->second;
  };
  engine.SetNative("event.get", [slot_of](const json::array& args) -> ScriptResult<json::value> {
    auto slot = slot_of(args);
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->get();
  });
  engine.SetNative("event.set", [self, slot_of](const json::array& args) -> ScriptResult<json::value> {
    auto slot = slot_of(args);
    if (!slot) return std::unexpected(slot.error());
    if (!(*slot)->set) return std::unexpected(ScriptException{Text(args, 1) + " cannot be assigned", {}});
    if (auto done = (*slot)->set(Arg(args, 2)); !done) return std::unexpected(self->Throw(done.error()));
    return nullptr;
  });
}

}  // namespace orvell::jsvm
