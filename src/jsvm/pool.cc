/*
 * Acquire and Release share one mutex over the slots' owner and busy marks. A lease from a slot
 * gives it back through Release when it is destroyed, so the pool must outlive its leases. A lease
 * with its own interpreter has no slot and never calls Release.
 */
#include "jsvm/pool.h"

namespace orvell::jsvm {

InterpreterPool::InterpreterPool(int size, Factory factory) : factory_(std::move(factory)) {
  for (int i = 0; i < size; ++i) entries_.push_back(std::make_unique<Entry>());
}

InterpreterPool::Lease::~Lease() {
  if (entry_) pool_->Release(*entry_);
}

void InterpreterPool::Release(Entry& entry) {
  std::lock_guard lock(mu_);
  // The owner mark stays, so the slot is idle but still closed to other threads.
  entry.busy = false;
}

InterpreterPool::Lease InterpreterPool::Acquire() {
  const auto self = std::this_thread::get_id();
  Entry* claimed = nullptr;
  {
    std::lock_guard lock(mu_);
    Entry* free_slot = nullptr;
    for (auto& entry : entries_) {
      if (entry->owner == self) {
        if (!entry->busy) {
          entry->busy = true;
          return Lease(this, entry->vm.get(), entry.get(), nullptr);
        }
      } else if (!free_slot && entry->owner == std::thread::id()) {
        // Just remembered here: a later slot may be this thread's own idle one.
        free_slot = entry.get();
      }
    }
    if (free_slot) {
      free_slot->owner = self;
      free_slot->busy = true;
      claimed = free_slot;
    }
  }
  if (claimed) {
    // Made outside the lock: only this thread ever touches the slot's
    // interpreter, and it is busy until this lease ends.
    claimed->vm = factory_();
    return Lease(this, claimed->vm.get(), claimed, nullptr);
  }
  auto fresh = factory_();
  ScriptVm* vm = fresh.get();
  return Lease(this, vm, nullptr, std::move(fresh));
}

}  // namespace orvell::jsvm
