#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collections/field.h"

namespace orvell::collections {

// Constructors of empty fields by type name. The application fills one at
// start-up with every built-in type (RegisterBuiltinFields); scripts and
// tests may add more.
class FieldRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Field>()>;

  void Register(std::string type, Factory factory);
  // A new empty field of `type`, or null for an unknown type.
  std::unique_ptr<Field> Create(std::string_view type) const;
  bool Has(std::string_view type) const;
  std::vector<std::string> Types() const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

// The registry with every built-in field type.
const FieldRegistry& BuiltinFieldRegistry();

}  // namespace orvell::collections
