#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "jsvm/script_vm.h"

namespace orvell::jsvm {

// A fixed number of reusable interpreters. Each belongs to the first thread
// that claims it and is reused only by that thread: the engine remembers
// every thread that ever entered an interpreter and stops all of them at
// each of its garbage collections, so sharing one interpreter among many
// request threads makes every collection stop them all. A run reuses its
// thread's idle interpreter, else claims a free slot (the interpreter is
// made then, on that thread); when the thread's own is busy (a nested run),
// no slot is left, or the pool is empty, the run gets a new interpreter of
// its own that goes with the lease.
class InterpreterPool {
 public:
  using Factory = std::function<std::unique_ptr<ScriptVm>()>;

  InterpreterPool(int size, Factory factory);

 private:
  struct Entry {
    std::thread::id owner;
    bool busy = false;
    std::unique_ptr<ScriptVm> vm;
  };

 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(other.pool_),
          vm_(other.vm_),
          entry_(std::exchange(other.entry_, nullptr)),
          owned_(std::move(other.owned_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    ScriptVm& vm() { return *vm_; }

   private:
    friend class InterpreterPool;
    Lease(InterpreterPool* pool, ScriptVm* vm, Entry* entry, std::unique_ptr<ScriptVm> owned)
        : pool_(pool), vm_(vm), entry_(entry), owned_(std::move(owned)) {}
    InterpreterPool* pool_;
    ScriptVm* vm_;
    Entry* entry_;
    std::unique_ptr<ScriptVm> owned_;
  };

  Lease Acquire();

 private:
  void Release(Entry& entry);

  Factory factory_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace orvell::jsvm
