/*
 * Builds group, map and lazy values behind shared pointers to const data, so copies of a value
 * share one payload.
 */
#include "logs/value.h"

namespace orvell::logs {

Value Value::Group(std::vector<Attr> attrs) {
  Value value;
  value.data_ = std::make_shared<const GroupData>(GroupData{std::move(attrs)});
  return value;
}

Value Value::Map(std::vector<Attr> members) {
  Value value;
  value.data_ = std::make_shared<const MapData>(MapData{std::move(members)});
  return value;
}

Value Value::Lazy(Supplier supplier) {
  Value value;
  value.data_ = std::make_shared<const Supplier>(std::move(supplier));
  return value;
}

// The pointer is borrowed: it stays valid only while some value still holds the group.
const Value::GroupData* Value::AsGroup() const {
  auto* group = std::get_if<std::shared_ptr<const GroupData>>(&data_);
  return group ? group->get() : nullptr;
}

const Value::MapData* Value::AsMap() const {
  auto* map = std::get_if<std::shared_ptr<const MapData>>(&data_);
  return map ? map->get() : nullptr;
}

Value Value::Resolved() const {
  // A supplier may itself return a lazy value; a bounded number of steps
  // keeps a self-referencing supplier from looping forever.
  Value current = *this;
  // Each pass unwraps one supplier and the last must find a plain value, so a chain of 99 resolves
  // and one of 100 gives the error text.
  for (int step = 0; step < 100; ++step) {
    auto* supplier = std::get_if<std::shared_ptr<const Supplier>>(&current.data_);
    if (!supplier) return current;
    // Calling an empty std::function would throw, so it counts as null.
    if (!*supplier || !**supplier) return Value();
    current = (**supplier)();
  }
  return Value("!ERROR: log value supplier did not settle");
}

}  // namespace orvell::logs
