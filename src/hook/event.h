#pragma once

#include "base/error.h"

namespace orvell {

template <class T>
class Hook;

// The continuation of a running handler chain. A hook installs one for the
// duration of a trigger.
class HookChain {
 public:
  virtual Result<void> RunNext() = 0;

 protected:
  ~HookChain() = default;
};

// The base of every event record: carries the continuation of the handler
// chain that is running it. Next() runs the rest of the chain; once the chain
// has run to its end (or outside a trigger) Next() does nothing and succeeds.
// Copies of an event start without a chain.
class Event {
 public:
  Event() = default;
  Event(const Event&) {}
  Event& operator=(const Event&) { return *this; }

  Result<void> Next() {
    if (chain_ == nullptr) return {};
    return chain_->RunNext();
  }

 private:
  template <class T>
  friend class Hook;

  HookChain* chain_ = nullptr;
};

}  // namespace orvell
