#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "hook/event.h"
#include "tools/random_text.h"

namespace orvell {

// One handler of a hook: its function, its id and its priority (lower runs
// first; 0 is the default).
template <class T>
struct Handler {
  std::function<Result<void>(T&)> func;
  std::string id;
  int priority = 0;
};

// An ordered list of handlers run as a chain: the first handler runs first and
// each one decides, by calling the event's Next(), whether the rest runs. The
// trigger's one-off functions (usually the operation's own action) run last.
//
// Thread safety: binding takes the write lock; a trigger takes the read lock
// only to take a snapshot of the list, so handlers run without any lock held
// and may bind, unbind or trigger hooks (this one included).
template <class T>
class Hook {
 public:
  using Func = std::function<Result<void>(T&)>;

  Hook() : handlers_(std::make_shared<const List>()), random_(std::random_device{}()) {}
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  // Adds `handler`, or replaces the handler with the same id in place. An
  // empty id gets 20 random letters and digits. Handlers stay ordered by
  // priority; equal priorities keep their binding order. Returns the id.
  std::string Bind(Handler<T> handler) {
    std::unique_lock lock(mu_);
    auto list = std::make_shared<List>(*handlers_);
    if (handler.id.empty()) {
      do {
        handler.id = RandomAlphanumeric(random_, 20);
      } while (Find(*list, handler.id) != list->end());
    }
    std::string id = handler.id;
    if (auto found = Find(*list, id); found != list->end()) {
      *found = std::move(handler);
    } else {
      list->push_back(std::move(handler));
    }
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.priority < b.priority; });
    handlers_ = std::move(list);
    return id;
  }

  // Binds `func` with a generated id and priority 0.
  std::string BindFunc(Func func) { return Bind(Handler<T>{std::move(func), {}, 0}); }

  // Removes one handler per id (the last one with that id).
  void Unbind(std::initializer_list<std::string_view> ids) {
    std::unique_lock lock(mu_);
    auto list = std::make_shared<List>(*handlers_);
    for (auto id : ids) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (it->id == id) {
          list->erase(std::next(it).base());
          break;
        }
      }
    }
    handlers_ = std::move(list);
  }
  void Unbind(std::string_view id) { Unbind({id}); }

  void UnbindAll() {
    std::unique_lock lock(mu_);
    handlers_ = std::make_shared<const List>();
  }

  size_t Length() const {
    std::shared_lock lock(mu_);
    return handlers_->size();
  }

  // Runs the handlers bound now, then `one_offs`, as one chain over `event`
  // and returns the chain's result.
  Result<void> Trigger(T& event, std::initializer_list<Func> one_offs = {}) {
    std::shared_ptr<const List> snapshot;
    {
      std::shared_lock lock(mu_);
      snapshot = handlers_;
    }
    Chain chain(event, std::move(snapshot), one_offs);
    Event& base = event;
    HookChain* outer = std::exchange(base.chain_, &chain);
    Result<void> result = chain.RunNext();
    base.chain_ = outer;
    return result;
  }

 private:
  using List = std::vector<Handler<T>>;

  // Walks the snapshot, then the one-off functions, one link per RunNext().
  class Chain final : public HookChain {
   public:
    Chain(T& event, std::shared_ptr<const List> handlers, std::initializer_list<Func> one_offs)
        : event_(event), handlers_(std::move(handlers)), one_offs_(one_offs) {}

    Result<void> RunNext() override {
      size_t index = position_++;
      if (index < handlers_->size()) return (*handlers_)[index].func(event_);
      index -= handlers_->size();
      if (index < one_offs_.size()) return one_offs_.begin()[index](event_);
      position_ = handlers_->size() + one_offs_.size();
      return {};
    }

   private:
    T& event_;
    std::shared_ptr<const List> handlers_;
    std::initializer_list<Func> one_offs_;
    size_t position_ = 0;
  };

  static typename List::iterator Find(List& list, std::string_view id) {
    return std::find_if(list.begin(), list.end(), [&](const auto& h) { return h.id == id; });
  }

  mutable std::shared_mutex mu_;
  // Replaced as a whole on every change, so a trigger's snapshot is one
  // reference count and never copies handlers.
  std::shared_ptr<const List> handlers_;
  std::minstd_rand random_;
};

}  // namespace orvell
