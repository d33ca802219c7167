#pragma once

#include <atomic>
#include <memory>

namespace orvell::collections {

// One item that users of a collection derive from it and keep with it (the
// member order of its records' JSON, say), made once and read by many
// threads without a lock. A copy or assignment of the collection starts
// without it: what was derived from one value says nothing about another.
// The collection's members may still change after the item was kept, so a
// user checks that the item still fits before it relies on it.
class DerivedData {
 public:
  struct Item {
    virtual ~Item() = default;
  };

  DerivedData() = default;
  DerivedData(const DerivedData&) {}
  DerivedData& operator=(const DerivedData& other) {
    if (this != &other) Reset();
    return *this;
  }
  ~DerivedData() { Reset(); }

  const Item* Get() const { return item_.load(std::memory_order_acquire); }
  // Keeps `item` unless another one was kept first; returns the one kept.
  const Item* Keep(std::unique_ptr<const Item> item) const {
    const Item* kept = nullptr;
    if (item_.compare_exchange_strong(kept, item.get(), std::memory_order_acq_rel)) return item.release();
    return kept;
  }

 private:
  void Reset() { delete item_.exchange(nullptr, std::memory_order_acq_rel); }

  mutable std::atomic<const Item*> item_{nullptr};
};

}  // namespace orvell::collections
