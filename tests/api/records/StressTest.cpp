/*
 * Hammers the same stores from eight threads at once and then checks what must hold whatever the
 * interleaving. A shared helper starts the threads and joins them, so the checks after it run with
 * the workers finished. Since the order of writes is open, the tests compare counts against bounds
 * and look up just those values that are written after the contention ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/core/APICache.h"
#include "api/core/Cache.h"
#include "api/core/RateLimits.h"
#include "api/core/ThreadSafe.h"
#include "api/model/Server.h"
#include "support/ManualClock.h"

namespace hv::api {
namespace {

using namespace std::chrono_literals;
constexpr int threadCount = 8;

// Passes each thread its own index, captured by value because the loop variable moves on. The work
// and the caller's locals are shared by reference, which holds because all threads are joined
// before the return.
template <class F>
void onThreads(F&& work) {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) threads.emplace_back([&, t] { work(t); });
    for (auto& thread : threads) thread.join();
}

// Run under the TSan build as well: every store must be free of data races when used from many threads.
TEST(StoresUnderContention, CollectionsFromEightThreads) {
    ThreadSafeDictionary<int, int> dictionary;
    ThreadSafeArray<int> array;
    ThreadSafeSet<int> set;
    std::atomic<int> completions{0};
    onThreads([&](int t) {
        for (int i = 0; i < 2000; ++i) {
            // Threads start at different keys but overlap: thread 1 starts at 7919 % 256 = 239 and
            // wraps to 0 at i = 17. In 2000 steps each thread covers all 256 keys.
            const int key = (t * 7919 + i) % 256;
            dictionary.setValue(key, i);
            dictionary.modify(key, [](std::optional<int>& v) { v = v.value_or(0) + 1; });
            dictionary.value(key);
            // The asynchronous form takes the value first and the key second, the reverse of
            // setValue.
            if (i % 50 == 0) dictionary.asyncSetValue(i, key, [&] { ++completions; });
            if (i % 100 == 0) dictionary.forEach([&](int k, int) { dictionary.value(k); });
            array.append(i);
            // In range by now, since this thread alone has appended i + 1 elements.
            array.element(static_cast<std::size_t>(i));
            set.insert(key);
            if (i % 100 == 0) set.asyncInsert(key + 1000, [&](bool, int) { ++completions; });
        }
    });
    EXPECT_EQ(array.count(), static_cast<std::size_t>(threadCount * 2000));
    EXPECT_LE(dictionary.count(), 256u);
    EXPECT_GE(set.count(), 256u);
    // A synchronous read waits for the asynchronous work this thread issued before it.
    dictionary.asyncSetValue(-1, -1);
    EXPECT_EQ(dictionary.value(-1), -1);
}

TEST(StoresUnderContention, RateLimitsKeepALimitSetDuringExpiry) {
    test::ManualClock clock;
    RateLimits limits(clock);
    std::atomic<bool> stop{false};
    // Keeps time moving so that limits of a few seconds run out while other threads set and read
    // them.
    std::thread ticker([&] {
        while (!stop) {
            clock.advance(1s);
            std::this_thread::yield();
        }
    });
    onThreads([&](int t) {
        for (int i = 0; i < 3000; ++i) {
            const auto endpoint = allEndpoints[static_cast<std::size_t>((t + i) % allEndpoints.size())];
            if (i % 3 == 0) {
                limits.set(endpoint, static_cast<std::uint64_t>(i % 5));
            } else {
                limits.get(endpoint);
            }
        }
    });
    // Once the ticker has joined, the clock stands still, so the 3600-second limit below cannot
    // run out by itself.
    stop = true;
    ticker.join();

    // After every other thread is done, a fresh limit is never lost to a racing expiry.
    limits.set(Endpoint::status, 0);
    std::thread expirer([&] {
        for (int i = 0; i < 1000; ++i) limits.get(Endpoint::status);
    });
    limits.set(Endpoint::status, 3600);
    expirer.join();
    EXPECT_TRUE(limits.get(Endpoint::status));

    APICache cache(64);
    onThreads([&](int t) {
        for (int i = 0; i < 2000; ++i) {
            // 100 different URLs compete for 64 places, which forces evictions during the
            // concurrent reads.
            const std::string url = "https://h/hv/servers?filter=" + std::to_string((t + i) % 100);
            cache.set("body", 200, url);
            cache.get(url);
        }
    });
    EXPECT_LE(cache.count(), 64u);
}

TEST(StoresUnderContention, LocationCacheFromEightThreads) {
    Cache<Server> cache;
    onThreads([&](int t) {
        for (int i = 0; i < 2000; ++i) {
            auto server = std::make_shared<Server>();
            // 500 and 3 share no factor, so each thread meets all 1500 pairs of id and section
            // within 1500 steps.
            server->id = (t * 131 + i) % 500;
            server->section = static_cast<LocationGroup>(i % 3);
            cache.add(server);
            cache.get(CacheId{std::to_string(i % 500), LocationGroup::general, 0});
            if (i % 200 == 0) {
                cache.items(LocationGroup::streaming);
                cache.items(std::vector<CacheId>{server->cacheId(), CacheId::none()});
                cache.toJson();
            }
            if (t == 0 && i == 1000) cache.clear();
        }
    });
    EXPECT_LE(cache.count(), 1500u);  // 500 ids in three sections
}

}  // namespace
}  // namespace hv::api
