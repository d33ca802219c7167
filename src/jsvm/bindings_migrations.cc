// The natives behind the application handed to migration functions. They
// work on the run's (transactional) application only: a value kept past its
// run fails like every other proxy.

#include <boost/json/serialize.hpp>

#include "core/app.h"
#include "core/collections_import.h"
#include "core/migration_collections.h"
#include "jsvm/migrations.h"
#include "jsvm/runtime.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

using Native = ScriptResult<json::value>;

ScriptException Thrown(std::string message) { return ScriptException{std::move(message), {}}; }

const json::value& Arg(const json::array& args, size_t i) {
  static const json::value kNull;
  return i < args.size() ? args[i] : kNull;
}

// A bound value: texts, integers, numbers and null as they are, booleans as
// 1 or 0, lists and objects as their JSON text.
DbValue ToDbValue(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return nullptr;
    case json::kind::bool_: return static_cast<int64_t>(value.get_bool() ? 1 : 0);
    case json::kind::int64: return value.get_int64();
    case json::kind::uint64: return static_cast<int64_t>(value.get_uint64());
    case json::kind::double_: return value.get_double();
    case json::kind::string: return std::string(value.get_string());
    default: return json::serialize(value);
  }
}

}  // namespace

void InstallMigrationBindings(ScriptVm& vm) {
  ScriptVm* self = &vm;
  auto& engine = vm.engine();
  auto app_of = [self](const json::array& args) -> ScriptResult<App*> {
    auto run = self->RunFor(Arg(args, 0));
    if (!run) return std::unexpected(run.error());
    if (!(*run)->app) return std::unexpected(Thrown("the migration has no application"));
    return (*run)->app;
  };

  // Creates the collection of the given JSON form, or updates the stored one
  // with the same id, and gives back its stored form.
  engine.SetNative("migrations.saveCollection", [self, app_of](const json::array& args) -> Native {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    auto saved = SaveCollectionJson(**app, Arg(args, 1));
    if (!saved) return std::unexpected(self->Throw(saved.error()));
    return *saved;
  });

  // Deletes the collection named by its id or name, or by a collection
  // object's id.
  engine.SetNative("migrations.deleteCollection", [self, app_of](const json::array& args) -> Native {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    std::string key;
    if (Arg(args, 1).is_string()) {
      key = Arg(args, 1).as_string();
    } else if (Arg(args, 1).is_object()) {
      const auto& object = Arg(args, 1).as_object();
      for (const char* member : {"id", "name"}) {
        const auto* value = object.if_contains(member);
        if (value && value->is_string() && !value->as_string().empty()) {
          key = value->as_string();
          break;
        }
      }
    }
    if (key.empty()) return std::unexpected(Thrown("delete: missing collection id or name"));
    if (auto deleted = DeleteCollectionByNameOrId(**app, key); !deleted) {
      return std::unexpected(self->Throw(deleted.error()));
    }
    return nullptr;
  });

  engine.SetNative("migrations.importCollections", [self, app_of](const json::array& args) -> Native {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    if (!Arg(args, 1).is_array()) return std::unexpected(Thrown("importCollections: the collections must be a list"));
    bool delete_missing = Arg(args, 2).is_bool() && Arg(args, 2).get_bool();
    if (auto imported = ImportCollections(**app, Arg(args, 1).as_array(), delete_missing); !imported) {
      return std::unexpected(self->Throw(imported.error()));
    }
    return nullptr;
  });

  // One statement with named parameters ({:name}); the number of rows it
  // changed. The values are bound, never written into the statement.
  engine.SetNative("migrations.exec", [self, app_of](const json::array& args) -> Native {
    auto app = app_of(args);
    if (!app) return std::unexpected(app.error());
    if (!Arg(args, 1).is_string()) return std::unexpected(Thrown("newQuery: the statement must be a text"));
    Params params;
    if (Arg(args, 2).is_object()) {
      for (const auto& [name, value] : Arg(args, 2).as_object()) {
        params.push_back({std::string(name), ToDbValue(value)});
      }
    }
    auto changed = (*app)->DB().NewQuery(std::string(Arg(args, 1).as_string())).Bind(std::move(params)).Execute();
    if (!changed) return std::unexpected(self->Throw(changed.error()));
    return *changed;
  });
}

}  // namespace orvell::jsvm
