// Decoding a large server list against a bare JSON parse of the same bytes, also with the answer's log lines
// at the application's default logging set-up, and the location caches' file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "api/core/JsonReading.h"
#include "api/model/Caches.h"
#include "api/model/Server.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "log/OrvoLogger.h"
#include "support/TempDir.h"

namespace hv::api {
namespace {

// A server-list answer built from the record's own fields, keys in the mixed capitalisation the service
// sends, about 1 kB per server.
std::string serverListAnswer(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json configurations = Json::array();
        for (const char* type : {"IPSEC", "WireGuard", "openvpn"}) {
            configurations.push_back(
                {{"ID", i * 3},
                 {"Name", std::string(type) + "-config"},
                 {"Type", type},
                 {"DNS1", "192.0.2.53"},
                 {"DNS2", "192.0.2.54"},
                 {"DNS3", ""},
                 {"MaceDNS", "192.0.2.55"},
                 {"Port", "443"},
                 {"ClientData", "pk=" + std::string(16, 'k') + ";psk=" + std::string(8, 's')},
                 {"PortRange", "500-501"},
                 {"LocalDNS", "10.0.0.1"}});
        }
        list.push_back({{"ID", i},
                        {"IP", "198.51.100." + std::to_string(i % 250)},
                        {"IPv6", nullptr},
                        {"Type", "WireGuard"},
                        {"Name", "de-fra-" + std::to_string(i)},
                        {"DisplayName", "Frankfurt #" + std::to_string(i)},
                        {"DNSName", "de-fra-" + std::to_string(i) + ".servers.example.test"},
                        {"Section", i % 3},
                        {"Full", "0"},
                        {"Location",
                         {{"CountryCode", "DE"},
                          {"City", "Frankfurt am Main"},
                          {"Language", "de"},
                          {"Latitude", "50.1109"},
                          {"Longitude", 8.6821},
                          {"MapX", 512.5},
                          {"MapY", 301.25}}},
                        {"Statistics", {{"TotalUsers", i % 97}, {"MaxUsers", 400}}},
                        {"Configurations", configurations}});
    }
    return list.dump();
}

const std::string& answer() {
    static const std::string bytes = serverListAnswer(5000);
    return bytes;
}

void BM_BareParse(benchmark::State& state) {
    answer();  // built before the timing
    for (auto _ : state) benchmark::DoNotOptimize(Json::parse(answer()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer().size()));
    state.counters["MB"] = static_cast<double>(answer().size()) / 1e6;
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_DecodeServerList(benchmark::State& state) {
    answer();
    for (auto _ : state) {
        auto result = decodeListAnswer<Server>(answer(), KeyStrategy::lowercased);
        if (!result.ok() || result.value().size() != 5000) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer().size()));
}
BENCHMARK(BM_DecodeServerList)->Unit(benchmark::kMillisecond);

// Both in the same loop, so the ratio compares like with like on a shared machine.
void BM_DecodeToParseRatio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    clock::duration parse{}, decode{};
    answer();
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(Json::parse(answer()));
        auto t1 = clock::now();
        benchmark::DoNotOptimize(decodeListAnswer<Server>(answer(), KeyStrategy::lowercased));
        auto t2 = clock::now();
        parse += t1 - t0;
        decode += t2 - t1;
    }
    state.counters["ratio"] =
        std::chrono::duration<double>(decode).count() / std::chrono::duration<double>(parse).count();
}
BENCHMARK(BM_DecodeToParseRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

// What the main queue does with a server-list answer: the request layer's log lines for it (status, body)
// with logging set up as the application does by default (memory log from debug up, daily files with every
// level), then the decoding; against a bare parse of the same bytes in the same loop.
void BM_DecodeWithDefaultLoggingToParseRatio(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    hv::test::TempDir folder;
    hv::log::OrvoLogger logger(folder.path());
    logger.setup(true, hv::log::LogLevel::debug);
    clock::duration parse{}, decode{};
    answer();
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(Json::parse(answer()));
        auto t1 = clock::now();
        HV_LOG_DEBUG(obfuscateSensitiveData("statuscode: 200"));
        HV_LOG_VERBOSE(obfuscateSensitiveData("response data:"));
        HV_LOG_VERBOSE(hv::log::obfuscatedExcerpt(answer()));
        auto result = decodeListAnswer<Server>(answer(), KeyStrategy::lowercased);
        if (!result.ok()) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(result);
        auto t2 = clock::now();
        parse += t1 - t0;
        decode += t2 - t1;
    }
    logger.flush();
    state.counters["ratio"] =
        std::chrono::duration<double>(decode).count() / std::chrono::duration<double>(parse).count();
}
BENCHMARK(BM_DecodeWithDefaultLoggingToParseRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

std::vector<std::shared_ptr<Server>> tenThousandServers() {
    auto decoded = decodeListAnswer<Server>(serverListAnswer(10000), KeyStrategy::lowercased);
    return decoded.value();
}

std::filesystem::path benchFile() {
    return std::filesystem::temp_directory_path() / ("hv-bench-" + std::to_string(::getpid())) /
           "Locations.json";
}

void BM_CachesSave10k(benchmark::State& state) {
    const auto file = benchFile();
    Caches caches(file);
    caches.servers().add(tenThousandServers());
    for (auto _ : state) {
        if (!caches.save()) state.SkipWithError("save failed");
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}
BENCHMARK(BM_CachesSave10k)->Unit(benchmark::kMillisecond);

// The encoding part of a save, without the file write and flush.
void BM_CachesEncode10k(benchmark::State& state) {
    Caches caches(std::nullopt);
    caches.servers().add(tenThousandServers());
    for (auto _ : state) benchmark::DoNotOptimize(caches.encode());
}
BENCHMARK(BM_CachesEncode10k)->Unit(benchmark::kMillisecond);

void BM_CachesLoad10k(benchmark::State& state) {
    const auto file = benchFile();
    {
        Caches caches(file);
        caches.servers().add(tenThousandServers());
        caches.save();
    }
    for (auto _ : state) {
        Caches loaded(file);
        if (loaded.servers().count() != 10000) state.SkipWithError("load failed");
    }
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_CachesLoad10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::api

BENCHMARK_MAIN();
