#include "jsvm/pool.h"

namespace orvell::jsvm {

InterpreterPool::InterpreterPool(int size, Factory factory) : factory_(std::move(factory)) {
  for (int i = 0; i < size; ++i) {
    auto entry = std::make_unique<Entry>();
    entry->vm = factory_();
    entries_.push_back(std::move(entry));
  }
}

InterpreterPool::Lease::~Lease() {
  if (entry_) {
    std::lock_guard lock(entry_->mu);
    entry_->busy = false;
  }
}

InterpreterPool::Lease InterpreterPool::Acquire() {
  {
    std::shared_lock list_lock(mu_);
    for (auto& entry : entries_) {
      std::lock_guard lock(entry->mu);
      if (entry->busy) continue;
      entry->busy = true;
      return Lease(entry->vm.get(), entry.get(), nullptr);
    }
  }
  auto fresh = factory_();
  ScriptVm* vm = fresh.get();
  return Lease(vm, nullptr, std::move(fresh));
}

}  // namespace orvell::jsvm
