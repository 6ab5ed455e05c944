// Enqueue latency of the persistent analytics queue with 1,000 events already stored, against appending to an
// in-memory list alone; the cost of one rewrite of the whole stored list; the size of one upload body of 100
// events.
#include <benchmark/benchmark.h>

#include "analytics/EventQueue.h"
#include "analytics/WorkerQueue.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace {

using namespace hv;

// An event with the properties a connection event carries once its groups and the channel's properties are
// merged (about 40 keys).
nlohmann::json typicalEvent(int i) {
    nlohmann::json p = {{"$os", "mac_os_x"},
                        {"$os_version", "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64)"},
                        {"$app_build_number", "42"},
                        {"$app_version_string", "1.5.3"},
                        {"$manufacturer", "Apple"},
                        {"$model", "x86_64"},
                        {"$screen_width", 1920},
                        {"$screen_height", 1080},
                        {"distinct_id", "6F1C2D3E-4B5A-4C7D-8E9F-0A1B2C3D4E5F"},
                        {"time", 1700000000.123 + i},
                        {"days_since_install", 12},
                        {"$app_bundle_identifier", "com.halvanelabs.halvanemac"},
                        {"token", "e0c75a3f9b1d84e26f07ab93c5d1e48b"},
                        {"country", "Germany"}};
    for (const char* key : {"App Build Number",
                            "App Name",
                            "App Version",
                            "Country",
                            "OS",
                            "OS Country",
                            "OS Version",
                            "Random ID",
                            "Timezone",
                            "Install Country",
                            "Install Time",
                            "Connection Attempts",
                            "Connection Source",
                            "Connection Type",
                            "Succesfull Connections",
                            "Unsuccesfull Connections",
                            "Features Enabled",
                            "Plan ID",
                            "Plan Type",
                            "Product ID",
                            "Months Sold",
                            "Last Seen",
                            "Application Launches",
                            "VPN Protocol Used",
                            "VPN Protocol Selected",
                            "Seconds To Establish Connection"}) {
        p[key] = std::string("value of ") + key;
    }
    return {{"event", "Connection established"}, {"properties", std::move(p)}};
}

void BM_EnqueueWith1000Stored(benchmark::State& state) {
    // A main queue that is not run: the list's write stays deferred, as between two writes in the app.
    RunLoop main;
    MainQueue::install(&main);
    test::TempDir dir;
    UserDefaults defaults(dir / "preferences.json");
    nlohmann::json stored = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) stored.push_back(typicalEvent(i));
    defaults.set("EventTrackingQueue", stored);
    defaults.synchronize();
    auto worker = analytics::makeWorkerQueue("kpi-queue");
    auto queue = std::make_shared<analytics::EventQueue>("https://127.0.0.1:1/track", worker, 1'000'000,
                                                         "EventTrackingQueue", defaults,
                                                         std::make_shared<HttpSession>());
    int i = 0;
    for (auto _ : state) queue->enqueue(typicalEvent(i++), {});
    defaults.synchronize();
    state.counters["stored"] = static_cast<double>(queue->events().size());
    queue.reset();
    MainQueue::install(nullptr);
}
// A fixed count keeps the stored list between 1,000 and 1,300 events.
BENCHMARK(BM_EnqueueWith1000Stored)->Iterations(300)->Unit(benchmark::kMillisecond);

// Without a main queue every enqueue writes the whole list at once: the cost of one write (the preference
// file is saved between two events, as when events come seconds apart).
void BM_FullListWriteWith1000Stored(benchmark::State& state) {
    test::TempDir dir;
    UserDefaults defaults(dir / "preferences.json");
    nlohmann::json stored = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) stored.push_back(typicalEvent(i));
    defaults.set("EventTrackingQueue", stored);
    defaults.synchronize();
    auto worker = analytics::makeWorkerQueue("kpi-queue");
    auto queue = std::make_shared<analytics::EventQueue>("https://127.0.0.1:1/track", worker, 1'000'000,
                                                         "EventTrackingQueue", defaults,
                                                         std::make_shared<HttpSession>());
    int i = 0;
    for (auto _ : state) {
        queue->enqueue(typicalEvent(i++), {});
        state.PauseTiming();
        defaults.synchronize();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FullListWriteWith1000Stored)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_BaselineAppendInMemory(benchmark::State& state) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) list.push_back(typicalEvent(i));
    int i = 0;
    for (auto _ : state) {
        list.push_back(typicalEvent(i++));
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_BaselineAppendInMemory)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_UploadBodyOf100Events(benchmark::State& state) {
    nlohmann::json batch = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) batch.push_back(typicalEvent(i));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto body = analytics::EventQueue::formBody(batch);
        bytes = body->size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.counters["json_bytes"] = static_cast<double>(batch.dump(4).size());
}
BENCHMARK(BM_UploadBodyOf100Events)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
