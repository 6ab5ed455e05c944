/*
 * Exercises the in-memory stores one at a time: the thread-safe dictionary, array and set, the
 * rate-limit table, the URL-keyed answer cache and the server cache. The collection tests mix
 * synchronous calls with asynchronous ones whose results come back through a promise, so a test
 * waits for the completion before it goes on. The rate-limit test moves a manual clock instead of
 * sleeping. A small helper builds throwaway servers, both as entries and just to obtain a cache id
 * for a lookup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api/core/APICache.h"
#include "api/core/Cache.h"
#include "api/core/RateLimits.h"
#include "api/core/ThreadSafe.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Server.h"
#include "support/ManualClock.h"

namespace hv::api {
namespace {

using namespace std::chrono_literals;

TEST(ThreadSafeCollections, DictionaryBasics) {
    ThreadSafeDictionary<std::string, int> dictionary;
    EXPECT_FALSE(dictionary.value("a"));
    EXPECT_EQ(dictionary.count(), 0u);
    // Setting an absent key to nullopt stores nothing; on a present key it removes the entry, as
    // the second such call shows.
    dictionary.setValue("a", std::nullopt);
    EXPECT_TRUE(dictionary.isEmpty());
    dictionary.setValue("a", 1);
    dictionary.modify("a", [](std::optional<int>& v) { *v += 1; });
    EXPECT_EQ(dictionary.value("a"), 2);
    dictionary.setValue("a", std::nullopt);
    EXPECT_TRUE(dictionary.isEmpty());

    // An asynchronous store is visible to a synchronous read issued after it from the same thread.
    std::promise<void> stored;
    dictionary.asyncSetValue(7, "b", [&] { stored.set_value(); });
    EXPECT_EQ(dictionary.value("b"), 7);
    stored.get_future().wait();
    std::promise<std::optional<int>> read;
    dictionary.asyncValue("b", [&](std::optional<int> v) { read.set_value(v); });
    EXPECT_EQ(read.get_future().get(), 7);
}

TEST(ThreadSafeCollections, ArrayAndSet) {
    ThreadSafeArray<int> array;
    EXPECT_EQ(array.endIndex(), 0u);
    for (int i : {1, 2, 3}) array.append(i);
    EXPECT_EQ(array.endIndex(), 3u);
    EXPECT_EQ(array.first(), 1);
    EXPECT_EQ(array.last(), 3);
    EXPECT_TRUE(array.set(1, 20));
    EXPECT_FALSE(array.set(3, 4));  // replaces, never appends
    EXPECT_FALSE(array.element(3));
    // The range covers index 0 and stops before 1, so 1, 20, 3 becomes 10, 11, 20, 3.
    array.replaceSubrange(0, 1, {10, 11});
    std::vector<int> seen(array.begin(), array.end());
    EXPECT_EQ(seen, (std::vector{10, 11, 20, 3}));

    std::vector<int> source = {1, 2};
    ThreadSafeArray<int> copy(source);
    source.push_back(3);
    EXPECT_EQ(copy.count(), 2u);

    ThreadSafeSet<std::string> set;
    // The pair tells whether the member was new and gives the member itself. update returns the
    // previous member instead, so its first result is empty.
    EXPECT_EQ(set.insert("a"), std::pair(true, std::string("a")));
    EXPECT_EQ(set.insert("a"), std::pair(false, std::string("a")));
    EXPECT_EQ(set.count(), 1u);
    EXPECT_FALSE(set.update("b"));
    EXPECT_EQ(set.update("b"), "b");
    EXPECT_TRUE(set.contains("b"));
}

TEST(ThreadSafeCollections, NestedCallsFromBodiesAndCompletionsDoNotDeadlock) {
    ThreadSafeDictionary<int, int> dictionary;
    dictionary.setValue(1, 1);
    dictionary.setValue(2, 2);
    // Keys 1 and 2 add 11 and 12. The added keys are not walked, or 21 and 22 would follow and the
    // count would exceed 4.
    dictionary.forEach([&](int key, int value) {
        dictionary.setValue(key + 10, value);  // changes the object while it is being walked
        EXPECT_TRUE(dictionary.value(key));
    });
    EXPECT_EQ(dictionary.count(), 4u);

    std::promise<int> done;
    // The completion calls back into the dictionary, which already holds the new entry: 4 + 1 = 5.
    // The bounded wait reports a blocked completion as a failure.
    dictionary.asyncSetValue(5, 5, [&] { done.set_value(static_cast<int>(dictionary.count())); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), 5);

    ThreadSafeArray<int> array{1, 2};
    array.forEach([&](int v) { array.append(v * 10); });
    EXPECT_EQ(array.count(), 4u);
}

TEST(ThreadSafeCollections, IterationOfTheDictionaryIsASnapshot) {
    ThreadSafeDictionary<int, int> dictionary;
    for (int i = 0; i < 100; ++i) dictionary.setValue(i, i);
    // Taken before the writer starts, so the walk sees exactly the first 100 pairs however far the
    // writer has got.
    const auto snapshot = dictionary.snapshot();
    std::thread writer([&] {
        for (int i = 100; i < 1000; ++i) dictionary.setValue(i, i);
    });
    std::size_t n = 0;
    for (const auto& [key, value] : snapshot) n += key == value;
    writer.join();
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(dictionary.count(), 1000u);
}

TEST(RateLimitsStore, BlocksUntilTheDateAndForgetsExpiredEntries) {
    test::ManualClock clock;
    RateLimits limits(clock);
    EXPECT_FALSE(limits.get(Endpoint::status));

    // A limit of zero seconds leaves the endpoint unblocked.
    limits.set(Endpoint::serversMeta, 0);
    EXPECT_FALSE(limits.get(Endpoint::serversMeta));

    limits.set(Endpoint::serversMeta, 120);
    limits.set(Endpoint::serversMeta, 30);  // replaces, also a later date
    const auto until = limits.get(Endpoint::serversMeta);
    ASSERT_TRUE(until);
    EXPECT_EQ(secondsSince1970(*until) - secondsSince1970(dateNow(clock)), 30.0);
    EXPECT_FALSE(limits.get(Endpoint::status));
    // Of the 30 seconds, the limit still holds at 29 and is gone at exactly 30.
    clock.advance(29s);
    EXPECT_TRUE(limits.get(Endpoint::serversMeta));
    clock.advance(1s);
    EXPECT_FALSE(limits.get(Endpoint::serversMeta));

    // A bogus Retry-After blocks for a day at most.
    limits.set(Endpoint::users, std::numeric_limits<std::uint64_t>::max());
    clock.advance(std::chrono::seconds(RateLimits::maximumSeconds) - 1s);
    EXPECT_TRUE(limits.get(Endpoint::users));
    clock.advance(1s);
    EXPECT_FALSE(limits.get(Endpoint::users));
}

TEST(APICacheStore, KeepsTheNewestAnswerPerUrlAndStaysBounded) {
    APICache cache(3);
    cache.set("one", 200, "https://h/hv/servers?a=1&b=2");
    cache.set("two", 200, "https://h/hv/servers?a=1&b=2");
    EXPECT_EQ(cache.get("https://h/hv/servers?a=1&b=2"), (APICache::CachedData{"two", 200}));
    // The URL text is the key as it stands: the same parameters in another order are another
    // entry.
    EXPECT_FALSE(cache.get("https://h/hv/servers?b=2&a=1"));

    cache.set("b", 200, "u2");
    cache.set("c", 204, "u3");
    cache.get("https://h/hv/servers?a=1&b=2");  // recently used: survives the next insertion
    // The cache is full with three URLs. u2 is now the one unused for longest, so it makes room
    // for u4.
    cache.set("d", 200, "u4");
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_FALSE(cache.get("u2"));
    EXPECT_TRUE(cache.get("https://h/hv/servers?a=1&b=2"));
    EXPECT_EQ(cache.get("u3")->status, 204);
}

std::shared_ptr<Server> server(std::int64_t id, std::string name,
                               LocationGroup section = LocationGroup::general) {
    auto s = std::make_shared<Server>();
    s->id = id;
    s->apiName = std::move(name);
    s->section = section;
    return s;
}

TEST(LocationCache, AddGetAndItems) {
    Cache<Server> cache;
    cache.add(server(1, "first"));
    cache.add(server(1, "second"));
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.get(server(1, "")->cacheId())->apiName, "second");
    cache.add({server(2, "x"), server(2, "y")});
    EXPECT_EQ(cache.get(server(2, "")->cacheId())->apiName, "y");

    // A server with a dedicated IP is keyed by that record's cache id, and a lookup by its own id
    // and section finds nothing.
    auto viaDip = server(3, "dip", LocationGroup::streaming);
    auto dip = std::make_shared<DedicatedIP>("tok");
    dip->ip = "203.0.113.9";
    viaDip->dedicatedIP = dip;
    cache.add(viaDip);
    EXPECT_EQ(cache.get(dip->cacheId()), viaDip);
    EXPECT_EQ(cache.get(CacheId{"3", LocationGroup::streaming, 0}), nullptr);
    // Listed by its own group, not the group of its key.
    ASSERT_EQ(cache.items(LocationGroup::streaming).size(), 1u);
    EXPECT_TRUE(cache.items(LocationGroup::dedictatedIP).empty());

    const CacheId a = server(1, "")->cacheId();
    // An unknown id is skipped and a repeated one is returned again, so three ids give two equal
    // pointers.
    const auto found = cache.items(std::vector<CacheId>{a, CacheId{"404", LocationGroup::general, 0}, a});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], found[1]);
    cache.clear();
    EXPECT_EQ(cache.get(a), nullptr);
}

}  // namespace
}  // namespace hv::api
