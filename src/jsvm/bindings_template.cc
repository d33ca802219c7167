// The native behind $template: loads through the runtime's shared template
// registry and renders with data.

#include <boost/json/object.hpp>

#include "jsvm/bindings_utils.h"
#include "jsvm/native_args.h"
#include "jsvm/runtime.h"

namespace orvell::jsvm {

namespace json = boost::json;

void InstallTemplateBindings(Runtime& runtime, ScriptVm& vm) {
  ScriptVm* self = &vm;
  TemplateRegistry* registry = &runtime.templates();
  vm.engine().SetNative("template.render", [self, registry](const json::array& a) -> ScriptResult<json::value> {
    const json::value& spec = args::At(a, 0);
    if (!spec.is_object()) return std::unexpected(args::Thrown("render: nothing loaded"));
    const auto& o = spec.as_object();
    bool html = true;
    if (const auto* h = o.if_contains("html"); h && h->is_bool()) html = h->as_bool();
    auto list = [&o](const char* key) {
      std::vector<std::string> out;
      if (const auto* l = o.if_contains(key); l && l->is_array()) {
        for (const auto& item : l->as_array()) out.push_back(item.is_string() ? std::string(item.as_string()) : "");
      }
      return out;
    };
    std::shared_ptr<const TemplateRegistry::Set> set;
    if (o.contains("files")) {
      auto loaded = registry->LoadFiles(list("files"), html);
      if (!loaded) return std::unexpected(self->Throw(loaded.error()));
      set = *loaded;
    } else {
      set = registry->LoadTexts(list("texts"), html);
    }
    auto rendered = TemplateRegistry::Render(*set, args::At(a, 1));
    if (!rendered) return std::unexpected(self->Throw(rendered.error()));
    return json::value(*rendered);
  });
}

}  // namespace orvell::jsvm
