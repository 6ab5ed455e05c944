// What a location list does per keystroke (filter, rows, sort of 5,000 locations) against the 16 ms of one
// frame, and the favourites' resolution (200 keys against 10,000 cached servers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "foundation/CacheLocationResolver.h"
#include "foundation/Favorites.h"
#include "foundation/LocationFilter.h"
#include "foundation/LocationRecords.h"
#include "foundation/LocationRows.h"
#include "foundation/LocationSort.h"
#include "foundation/Locations.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace {

using namespace hv;

// Callers index this with i % 12, so that literal has to match the number of entries: a larger one
// would read past the end.
const char* const kCodes[] = {"DE", "FR", "GB", "US", "SE", "NL", "JP", "BR", "CA", "AU", "IT", "ES"};

// Builds a fixed mix by i % 3: for 5,000 that is 1,667 countries, 1,667 cities and 1,666 servers.
// As 12 is a multiple of 3, each kind meets only four of the codes; countries, for example, get
// DE, US, JP and AU.
LocationList manyLocations(int count) {
    LocationList locations;
    for (int i = 0; i < count; ++i) {
        const std::string code = kCodes[i % 12];
        switch (i % 3) {
            case 0: {
                auto country = test::country(code);
                // i % 97 stays between 0 and 96, so the user count never reaches the maximum of
                // 100.
                country->currentUsers = i % 97;
                country->maxUsers = 100;
                locations.push_back(std::make_shared<LocationCountry>(country));
                break;
            }
            case 1:
                locations.push_back(
                    std::make_shared<LocationCity>(test::city(code, "City " + std::to_string(i))));
                break;
            default:
                locations.push_back(std::make_shared<LocationServer>(test::server(i, code)));
        }
    }
    return locations;
}

// One keystroke of a 5,000-row list: the filter text grows "g", "ge", "ger".
void BM_KeystrokeOf5000Rows(benchmark::State& state) {
    test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    NotificationCenter center;
    Favorites favorites(defaults, center);
    const auto locations = manyLocations(5000);
    const char* filters[] = {"", "g", "ge", "ger", "de"};
    std::size_t next = 0;
    double worst = 0;
    for (auto _ : state) {
        // Each pass is also timed by hand because the benchmark's own figure is an average, which
        // would hide a single slow keystroke. The reading is taken before rows is destroyed, so
        // worst leaves out the cost of freeing them.
        const auto started = std::chrono::steady_clock::now();
        auto rows = LocationRows::countryRows(
            locations, LocationFilter(std::string(filters[next++ % 5]), LocationFilter::Variant::title));
        LocationSort::sort(rows, LocationSort::Key::title, true, favorites);
        benchmark::DoNotOptimize(rows);
        worst = std::max(
            worst,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    // A worst pass of 8 ms, for example, gives a ratio of 0.5.
    state.counters["worstMs"] = worst;
    // Below 1: within one frame of 16 ms.
    state.counters["ratioWorstToFrame"] = worst / 16.0;
}
BENCHMARK(BM_KeystrokeOf5000Rows)->Unit(benchmark::kMillisecond);

void BM_ResolveFavoritesAmong10000Servers(benchmark::State& state) {
    api::Caches caches(std::nullopt);
    std::vector<std::shared_ptr<api::Server>> servers;
    for (int i = 0; i < 10000; ++i) servers.push_back(test::server(i, kCodes[i % 12]));
    caches.servers().add(servers);
    DedicatedIPList dips;
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // list. dips is declared before the resolver and so outlives it.
    CacheLocationResolver resolver(caches, [&]() -> const DedicatedIPList& { return dips; });
    std::vector<api::CacheId> favorites;
    // A stride of 50 spreads the 200 keys over the whole cache, from index 0 to 9,950, and stays
    // inside the 10,000 servers.
    for (int i = 0; i < 200; ++i) favorites.push_back(servers[static_cast<std::size_t>(i * 50)]->cacheId());
    for (auto _ : state) {
        auto found = resolver.locations(favorites);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ResolveFavoritesAmong10000Servers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
