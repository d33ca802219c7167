#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvell::collections {

// The compiled form of a field's text option (a regular expression, a
// generator pattern), built on first use and built again once the option's
// text differs from the one it was built from. Fields are shared between
// threads for reading, so concurrent Get calls are safe: two threads may both
// compile a changed text, and either result is kept. Copies of a field share
// what was already built. (A mutex rather than an atomic shared pointer,
// which not every standard library has.)
template <class Compiled>
class CompiledCache {
 public:
  CompiledCache() = default;
  CompiledCache(const CompiledCache& other) : entry_(other.Load()) {}
  CompiledCache& operator=(const CompiledCache& other) {
    if (this != &other) Store(other.Load());
    return *this;
  }

  // The compiled form of `source`; `compile(const std::string&)` runs only
  // when nothing was built from this text yet.
  template <class Compile>
  std::shared_ptr<const Compiled> Get(std::string_view source, const Compile& compile) const {
    std::shared_ptr<const Entry> entry = Load();
    if (!entry || entry->source != source) {
      entry = std::make_shared<const Entry>(std::string(source), compile);
      Store(entry);
    }
    return std::shared_ptr<const Compiled>(entry, &entry->compiled);
  }

 private:
  struct Entry {
    template <class Compile>
    Entry(std::string text, const Compile& compile) : source(std::move(text)), compiled(compile(source)) {}

    std::string source;
    Compiled compiled;
  };

  std::shared_ptr<const Entry> Load() const {
    std::lock_guard lock(mu_);
    return entry_;
  }
  void Store(std::shared_ptr<const Entry> entry) const {
    std::lock_guard lock(mu_);
    entry_ = std::move(entry);
  }

  mutable std::mutex mu_;
  mutable std::shared_ptr<const Entry> entry_;
};

}  // namespace orvell::collections
