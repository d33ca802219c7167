#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvell {

// A map guarded by a reader/writer lock: reads share the lock, writes hold it
// alone, and every operation is atomic with respect to the others. Values are
// not copied deeply. Callbacks of SetFunc and GetOrSet run under the write
// lock and must not use the same store.
template <class K, class T>
class Store {
 public:
  using Map = std::unordered_map<K, T>;

  Store() = default;
  explicit Store(Map data) : data_(std::move(data)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Replaces the contents with a copy of `data`.
  void Reset(Map data = {}) {
    std::unique_lock lock(mu_);
    data_ = std::move(data);
    removals_ = 0;
  }
  void RemoveAll() { Reset(); }

  size_t Length() const {
    std::shared_lock lock(mu_);
    return data_.size();
  }

  // Removes `key` (a no-op when absent). Every 200 removals the remaining
  // entries move into a freshly sized map so deleted buckets are released.
  void Remove(const K& key) {
    std::unique_lock lock(mu_);
    data_.erase(key);
    if (++removals_ >= kShrinkAfterRemovals) {
      Map fresh(data_.begin(), data_.end(), data_.size());
      data_.swap(fresh);
      removals_ = 0;
    }
  }

  bool Has(const K& key) const {
    std::shared_lock lock(mu_);
    return data_.contains(key);
  }

  // The value of `key`, or the zero value when absent.
  T Get(const K& key) const {
    std::shared_lock lock(mu_);
    auto found = data_.find(key);
    return found == data_.end() ? T{} : found->second;
  }

  std::pair<T, bool> GetOk(const K& key) const {
    std::shared_lock lock(mu_);
    auto found = data_.find(key);
    if (found == data_.end()) return {T{}, false};
    return {found->second, true};
  }

  Map GetAll() const {
    std::shared_lock lock(mu_);
    return data_;
  }

  std::vector<T> Values() const {
    std::shared_lock lock(mu_);
    std::vector<T> values;
    values.reserve(data_.size());
    for (const auto& entry : data_) values.push_back(entry.second);
    return values;
  }

  void Set(K key, T value) {
    std::unique_lock lock(mu_);
    data_.insert_or_assign(std::move(key), std::move(value));
  }

  // Stores fn(old value), the old value being the zero value when absent.
  void SetFunc(const K& key, const std::function<T(T)>& fn) {
    std::unique_lock lock(mu_);
    auto found = data_.find(key);
    T old = found == data_.end() ? T{} : found->second;
    data_.insert_or_assign(key, fn(std::move(old)));
  }

  // The value of `key`; when absent, stores and returns fn()'s result. fn runs
  // at most once per missing key, under the write lock.
  T GetOrSet(const K& key, const std::function<T()>& fn) {
    {
      std::shared_lock lock(mu_);
      auto found = data_.find(key);
      if (found != data_.end()) return found->second;
    }
    std::unique_lock lock(mu_);
    auto found = data_.find(key);
    if (found != data_.end()) return found->second;
    T value = fn();
    data_.emplace(key, value);
    return value;
  }

  // Stores unless `key` is new and the store already holds `limit` entries or
  // more; overwriting an existing key is always allowed.
  bool SetIfLessThanLimit(K key, T value, size_t limit) {
    std::unique_lock lock(mu_);
    if (!data_.contains(key) && data_.size() >= limit) return false;
    data_.insert_or_assign(std::move(key), std::move(value));
    return true;
  }

  // Merges `entries` in (existing keys overwritten, others kept).
  void Merge(Map entries) {
    std::unique_lock lock(mu_);
    for (auto& [key, value] : entries) data_.insert_or_assign(key, std::move(value));
  }

 private:
  static constexpr int kShrinkAfterRemovals = 200;

  mutable std::shared_mutex mu_;
  Map data_;
  int removals_ = 0;
};

}  // namespace orvell
