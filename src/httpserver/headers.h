#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvell::http {

// True when the two header names are equal, ignoring ASCII case.
bool HeaderNameEquals(std::string_view a, std::string_view b);

// An ordered list of header fields with case-insensitive name lookup. Names
// keep the spelling they were added with; repeated names keep every value.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or an empty view.
  std::string_view Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Replaces every value of `name` by `value`.
  void Set(std::string_view name, std::string_view value);
  // Appends one more value of `name`.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  void Clear() { fields_.clear(); }
  void Reserve(size_t count) { fields_.reserve(count); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace orvell::http
