#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hook/hook.h"

namespace orvell {

// True when `view_tags` is empty or shares an element with `event_tags`.
inline bool TagsMatch(const std::vector<std::string>& view_tags, const std::vector<std::string>& event_tags) {
  if (view_tags.empty()) return true;
  return std::any_of(event_tags.begin(), event_tags.end(), [&](const auto& tag) {
    return std::find(view_tags.begin(), view_tags.end(), tag) != view_tags.end();
  });
}

// Whether `event` carries one of `tags` (not empty). Event types whose tags
// cost something to list may overload this.
template <class T>
bool EventHasAnyTag(const T& event, const std::vector<std::string>& tags) {
  return TagsMatch(tags, EventTags(event));
}

// A tag-filtered view of a hook: handlers bound through it are stored in the
// main hook but run only for events carrying one of the view's tags (every
// event when the view has none); for other events they just continue the
// chain. The event's tags come from EventTags(const T&), found by lookup on T.
// The view must not outlive its hook.
template <class T>
class TaggedHook {
 public:
  using Func = typename Hook<T>::Func;

  TaggedHook(Hook<T>& hook, std::vector<std::string> tags) : hook_(&hook), tags_(std::move(tags)) {}

  bool CanTriggerOn(const std::vector<std::string>& tags) const { return TagsMatch(tags_, tags); }

  std::string Bind(Handler<T> handler) {
    if (!tags_.empty()) {
      handler.func = [tags = tags_, func = std::move(handler.func)](T& event) -> Result<void> {
        if (EventHasAnyTag(event, tags)) return func(event);
        return event.Next();
      };
    }
    return hook_->Bind(std::move(handler));
  }
  std::string BindFunc(Func func) { return Bind(Handler<T>{std::move(func), {}, 0}); }

  void Unbind(std::initializer_list<std::string_view> ids) { hook_->Unbind(ids); }
  void Unbind(std::string_view id) { hook_->Unbind(id); }
  void UnbindAll() { hook_->UnbindAll(); }
  size_t Length() const { return hook_->Length(); }
  Result<void> Trigger(T& event, std::initializer_list<Func> one_offs = {}) {
    return hook_->Trigger(event, one_offs);
  }

  const std::vector<std::string>& tags() const { return tags_; }

 private:
  Hook<T>* hook_;
  std::vector<std::string> tags_;
};

}  // namespace orvell
