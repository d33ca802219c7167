/*
 * Exercises a keyed store, first from one thread and then from several at once. The
 * single-threaded tests fix what happens for missing keys, limits and mass removal. The threaded
 * ones share one store without a lock of their own, so they depend on the store's locking, and
 * they join their threads before checking totals. The last test takes the store to JSON text and
 * merges such text back.
 */
#include "tools/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tools/store_json.h"

namespace orvell {
namespace {

TEST(Store, BasicOperations) {
  Store<std::string, int> store;
  EXPECT_EQ(store.Length(), 0u);
  EXPECT_EQ(store.Get("missing"), 0);
  // Get returns a default value for a missing key, so only the flag from GetOk tells it apart from
  // a stored 0.
  EXPECT_EQ(store.GetOk("missing"), std::make_pair(0, false));
  store.Set("a", 1);
  store.Set("b", 2);
  EXPECT_TRUE(store.Has("a"));
  EXPECT_EQ(store.GetOk("b"), std::make_pair(2, true));
  store.SetFunc("a", [](int old) { return old + 10; });
  // The key "c" is absent, so the function receives 0 and its result 5 is inserted.
  store.SetFunc("c", [](int old) { return old + 5; });
  EXPECT_EQ(store.Get("a"), 11);
  EXPECT_EQ(store.Get("c"), 5);
  EXPECT_EQ(store.Values().size(), 3u);
  store.Remove("a");
  // Removing an absent key does nothing.
  store.Remove("nope");
  EXPECT_FALSE(store.Has("a"));
  store.Reset({{"x", 9}});
  EXPECT_EQ(store.GetAll(), (Store<std::string, int>::Map{{"x", 9}}));
  store.RemoveAll();
  EXPECT_EQ(store.Length(), 0u);
}

TEST(Store, SetIfLessThanLimit) {
  Store<std::string, int> store;
  EXPECT_TRUE(store.SetIfLessThanLimit("a", 1, 2));
  EXPECT_TRUE(store.SetIfLessThanLimit("b", 2, 2));
  EXPECT_FALSE(store.SetIfLessThanLimit("c", 3, 2));
  // The limit stops new keys only: with two entries and a limit of 2, "c" is refused while the
  // existing "a" can still be overwritten.
  EXPECT_TRUE(store.SetIfLessThanLimit("a", 10, 2));
  EXPECT_EQ(store.Get("a"), 10);
  EXPECT_FALSE(store.Has("c"));
}

TEST(Store, RemainingEntriesSurviveTheRebuild) {
  Store<int, int> store;
  for (int i = 0; i < 500; ++i) store.Set(i, i * 2);
  // Removing 450 of 500 entries leaves a tenth of the peak size, and the 50 survivors must keep
  // their values.
  for (int i = 0; i < 450; ++i) store.Remove(i);
  EXPECT_EQ(store.Length(), 50u);
  for (int i = 450; i < 500; ++i) EXPECT_EQ(store.Get(i), i * 2);
}

TEST(Store, GetOrSetCallsTheFunctionOncePerKey) {
  Store<std::string, int> store;
  std::atomic<int> calls = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // Eight threads ask 8000 times for the same key. The check for the key and the insertion
        // must be one atomic step, or two threads could both run the function.
        int value = store.GetOrSet("key", [&] {
          ++calls;
          return 42;
        });
        EXPECT_EQ(value, 42);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Store, ConcurrentWritersAndReaders) {
  Store<int, int> store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 2000; ++i) {
        store.Set(t * 10000 + i, i);
        // Indexes 0, 3, up to 1998 are removed, which makes 667. The offset t * 10000 keeps the
        // writers' keys apart, so the final length does not depend on timing.
        if (i % 3 == 0) store.Remove(t * 10000 + i);
      }
    });
    threads.emplace_back([&store] {
      // The readers take whole copies or views during the writes; their sizes vary from run to run
      // and are not checked.
      for (int i = 0; i < 2000; ++i) (void)store.GetAll().size();
    });
  }
  for (auto& thread : threads) thread.join();
  // 2000 per writer minus the 667 removed by each.
  EXPECT_EQ(store.Length(), 4u * (2000 - 667));
}

TEST(Store, Json) {
  Store<std::string, int> store;
  store.Set("b", 2);
  store.Set("a", 1);
  EXPECT_EQ(StoreToJson(store), R"({"a":1,"b":2})");
  // Merging overwrites "b", adds "c" and leaves "a", which the text does not mention, in place.
  ASSERT_TRUE(StoreMergeJson(store, R"({"b":20,"c":3})"));
  EXPECT_EQ(StoreToJson(store), R"({"a":1,"b":20,"c":3})");
  // A value of the wrong type or a text that is no object is refused, and the key "d" must not
  // appear afterwards.
  EXPECT_FALSE(StoreMergeJson(store, R"({"d":"text"})"));
  EXPECT_FALSE(StoreMergeJson(store, "[1]"));
  EXPECT_FALSE(store.Has("d"));
}

}  // namespace
}  // namespace orvell
