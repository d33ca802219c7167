#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/error.h"
#include "collections/field.h"
#include "collections/field_registry.h"

namespace orvell::collections {

// The ordered fields of a collection. Fields are owned; copies are deep.
class FieldsList {
 public:
  FieldsList() = default;
  FieldsList(const FieldsList& other);
  FieldsList& operator=(const FieldsList& other);
  FieldsList(FieldsList&&) = default;
  FieldsList& operator=(FieldsList&&) = default;

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  Field& operator[](std::size_t i) { return *fields_[i]; }
  const Field& operator[](std::size_t i) const { return *fields_[i]; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  Field* GetById(std::string_view id) const;
  Field* GetByName(std::string_view name) const;
  std::vector<std::string> FieldNames() const;
  // Name to field, for the fields with a name.
  std::map<std::string, Field*, std::less<>> AsMap() const;

  // Adds each field at the end, replacing a field with the same id (or, for
  // a field without id, the same name) in place. A field without id gets
  // one from its type and the CRC-32 of its name.
  void Add(std::unique_ptr<Field> field);
  // Inserts at `position` (clamped; a negative position is a plain Add),
  // removing an existing field with the same id first.
  void AddAt(int position, std::unique_ptr<Field> field);
  // The i-th field goes to `position` + i (a negative position appends).
  void AddAt(int position, std::vector<std::unique_ptr<Field>> fields);
  // An array of field objects or a single object. Nothing is added unless
  // every field decodes.
  Result<void> AddMarshaledJson(std::string_view json, const FieldRegistry& registry = BuiltinFieldRegistry());
  Result<void> AddMarshaledJsonAt(int position, std::string_view json,
                                  const FieldRegistry& registry = BuiltinFieldRegistry());
  void RemoveById(std::string_view id);
  void RemoveByName(std::string_view name);

  // JSON array of field objects (each with its keys sorted and "type" added).
  boost::json::array ToJson() const;
  std::string String() const;
  // Reads an array of field objects; later duplicates replace earlier ones.
  static Result<FieldsList> FromJson(const boost::json::value& json,
                                     const FieldRegistry& registry = BuiltinFieldRegistry());
  // The stored column form: JSON text, empty meaning "[]".
  static Result<FieldsList> FromDbValue(const DbValue& value, const FieldRegistry& registry = BuiltinFieldRegistry());

 private:
  void AddAtPosition(int position, std::unique_ptr<Field> field);

  std::vector<std::unique_ptr<Field>> fields_;
};

// One field's JSON object, and a field read from one.
boost::json::object FieldToJson(const Field& field);
Result<std::unique_ptr<Field>> FieldFromJson(const boost::json::value& json,
                                             const FieldRegistry& registry = BuiltinFieldRegistry());

}  // namespace orvell::collections
