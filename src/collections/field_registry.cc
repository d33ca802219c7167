/*
 * Maps type names to factories, so a field can be built from its type name alone; one shared const
 * registry, filled on first use, serves the built-in types.
 */
#include "collections/field_registry.h"

#include "collections/fields/builtin_fields.h"

namespace orvell::collections {

// Registering a name that is already present replaces its factory.
void FieldRegistry::Register(std::string type, Factory factory) { factories_[std::move(type)] = std::move(factory); }

std::unique_ptr<Field> FieldRegistry::Create(std::string_view type) const {
  auto found = factories_.find(type);
  return found == factories_.end() ? nullptr : found->second();
}

bool FieldRegistry::Has(std::string_view type) const { return factories_.find(type) != factories_.end(); }

// The names come out sorted, because the map is ordered by key.
std::vector<std::string> FieldRegistry::Types() const {
  std::vector<std::string> types;
  for (const auto& [type, factory] : factories_) types.push_back(type);
  return types;
}

const FieldRegistry& BuiltinFieldRegistry() {
  // Built once on first use and never changed afterwards, so sharing it
  // between threads is safe.
  static const FieldRegistry registry = [] {
    FieldRegistry built;
    RegisterBuiltinFields(built);
    return built;
  }();
  return registry;
}

}  // namespace orvell::collections
