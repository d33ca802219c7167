#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "types/date_time.h"
#include "validation/errors.h"

namespace orvell::logs {

struct Attr;

// The value of one log attribute. Besides plain values it can hold an
// error, a validation error map, a named group of attributes, a map of names
// to values, or a function that supplies the value when the entry is
// handled (so expensive values are only built for enabled levels).
class Value {
 public:
  struct GroupData {
    std::vector<Attr> attrs;
  };
  struct MapData {
    std::vector<Attr> members;
  };
  using Supplier = std::function<Value()>;
  using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, boost::json::value,
                            Error, validation::Errors, std::shared_ptr<const GroupData>,
                            std::shared_ptr<const MapData>, std::shared_ptr<const Supplier>>;

  Value() = default;
  Value(std::nullptr_t) {}                                   // NOLINT: implicit on purpose
  Value(bool value) : data_(value) {}                        // NOLINT
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) : data_(static_cast<int64_t>(value)) {}     // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T value) : data_(static_cast<uint64_t>(value)) {}    // NOLINT
  template <std::floating_point T>
  Value(T value) : data_(static_cast<double>(value)) {}      // NOLINT
  Value(const char* value) : data_(std::string(value)) {}    // NOLINT
  Value(std::string value) : data_(std::move(value)) {}      // NOLINT
  Value(std::string_view value) : data_(std::string(value)) {}  // NOLINT
  Value(boost::json::value value) : data_(std::move(value)) {}  // NOLINT
  Value(boost::json::object value) : data_(boost::json::value(std::move(value))) {}  // NOLINT
  Value(Error value) : data_(std::move(value)) {}            // NOLINT
  Value(validation::Errors value) : data_(std::move(value)) {}  // NOLINT
  Value(const DateTime& value) : data_(value.String()) {}    // NOLINT

  // A group: its attributes become one nested map under the group's key.
  static Value Group(std::vector<Attr> attrs);
  // A map of names to values; errors among the members are stored by their
  // text (or JSON form).
  static Value Map(std::vector<Attr> members);
  // A value computed when the entry is handled.
  static Value Lazy(Supplier supplier);

  const Data& data() const { return data_; }
  bool IsNull() const { return std::holds_alternative<std::monostate>(data_); }
  const GroupData* AsGroup() const;
  const MapData* AsMap() const;
  // The supplied value when this is a lazy value, else this value.
  Value Resolved() const;

 private:
  Data data_;
};

// One key/value attribute of a log entry.
struct Attr {
  std::string key;
  Value value;
};

// Shorthands for building attributes.
inline Attr Group(std::string key, std::vector<Attr> attrs) { return {std::move(key), Value::Group(std::move(attrs))}; }
inline Attr Map(std::string key, std::vector<Attr> members) { return {std::move(key), Value::Map(std::move(members))}; }

}  // namespace orvell::logs
