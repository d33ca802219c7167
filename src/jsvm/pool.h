#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "jsvm/script_vm.h"

namespace orvell::jsvm {

// A fixed list of ready interpreters. A run takes the first idle one; when
// all are busy, or the pool is empty, it gets a new interpreter of its own
// that goes with the lease. An interpreter is never used by two threads.
class InterpreterPool {
 public:
  using Factory = std::function<std::unique_ptr<ScriptVm>()>;

  InterpreterPool(int size, Factory factory);

 private:
  struct Entry {
    std::mutex mu;
    bool busy = false;
    std::unique_ptr<ScriptVm> vm;
  };

 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : vm_(other.vm_), entry_(std::exchange(other.entry_, nullptr)), owned_(std::move(other.owned_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    ScriptVm& vm() { return *vm_; }

   private:
    friend class InterpreterPool;
    Lease(ScriptVm* vm, Entry* entry, std::unique_ptr<ScriptVm> owned)
        : vm_(vm), entry_(entry), owned_(std::move(owned)) {}
    ScriptVm* vm_;
    Entry* entry_;
    std::unique_ptr<ScriptVm> owned_;
  };

  Lease Acquire();

 private:
  Factory factory_;
  std::shared_mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace orvell::jsvm
