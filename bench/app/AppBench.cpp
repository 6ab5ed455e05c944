// The application shell's figures: halvane-vpn from start to its first popover against the service emulator
// answering every call in 50 ms; quitting with an analytics collector that never answers; one bandwidth
// sample of the tunnel interfaces.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>

#include "connection/BandwidthMonitorCounters.h"
#include "emulator/ServiceEmulator.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Sets the hold on the status and attribution replies and also the network floor that the launch
// mean is divided by, so the two move together when it changes.
constexpr auto kAnswerDelay = 50ms;

std::string statusBody() {
    return R"({"realip":"203.0.113.7","required_client_versions":{"mac_8":"1.0.0"},"status_update_interval":1200,)"
           R"("consumer_configuration":{"macos_settings":{"captiveEndpoints":[]}},)"
           R"("location":{"ip":"203.0.113.7","countryname":"Germany","countrycode":"DE","city":"Berlin",)"
           R"("latitude":52.5,"longitude":13.4}})";
}

// The emulator, the attribution service and the collector on loopback, and the environment that points a
// fresh halvane-vpn at them.
struct Services {
    // The default member initialisers have already run here, so leaf and others are ready for use.
    // collectorDelay applies only to calls without a route of their own: 0 ms for the launch
    // benchmark, 60 s for the quit benchmark.
    explicit Services(std::chrono::milliseconds collectorDelay) {
        hv::emulator::EmulatorOptions options;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        // environment() hands the application the same key and secret, so both places have to
        // change together.
        options.consumerKey = "ck-bench";
        options.consumerSecret = "cs-bench";
        emulator = std::make_unique<hv::emulator::ServiceEmulator>(options);
        emulator->start();
        emulator->script("GET", "status",
                         {200, {{"Content-Type", "application/json"}}, statusBody(), kAnswerDelay}, 0);
        others.route("POST", "/v2/feedback",
                     hv::test::Reply{200,
                                     {},
                                     R"({"id":"f","clickId":"c","clickData":{"plan_id":0,"product_id":0}})",
                                     kAnswerDelay});
        // Captured by value because requests arrive after the constructor's parameter is gone.
        others.setDefault([collectorDelay](const hv::test::RecordedRequest&) {
            return hv::test::Reply{200, {}, "1", collectorDelay};
        });
    }
    // Built anew for each launch, since the folder differs every time while the servers and their
    // ports stay the same.
    std::vector<std::string> environment(const hv::test::TempDir& dir) const {
        const auto host = "127.0.0.1:" + std::to_string(others.port());
        // Nothing here creates the path "none", so neither D-Bus address leads to a bus and the
        // desktop's own services stay out of the figures.
        std::vector<std::string> env = {
            "QT_QPA_PLATFORM=offscreen",
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir.path() / "none").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "none").string(),
            "HALVANE_CONSUMER_KEY=ck-bench",
            "HALVANE_CONSUMER_SECRET=cs-bench",
            "HALVANE_LIVE_API_HOST=" + emulator->hostAndPort(),
            "HALVANE_CA_BUNDLE_PATH=" + pki.root().cert.string(),
            "HALVANE_DEFAULT_META_PROXIES={}",
            "HALVANE_ATTRIBUTION_HOST=" + host,
            "HALVANE_TRACKING_BASE_URL=https://" + host + "/track",
            "HALVANE_UPDATES_HOST=" + host};
        // With all four base directories inside the launch's own folder, no launch finds settings
        // or caches left by an earlier one or by the user.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env.push_back(std::string(v) + "=" + (dir.path() / v).string());
        return env;
    }

    // Members initialise in declaration order: leaf is issued by pki and others takes leaf, so
    // these lines cannot be reordered freely.
    hv::test::TestPki pki;
    hv::test::CertFiles leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    // Held by pointer because its options need the certificate paths, which the constructor's body
    // fills in first.
    std::unique_ptr<hv::emulator::ServiceEmulator> emulator;
    hv::test::HttpsTestServer others{leaf};
};

void BM_LaunchToFirstPopover(benchmark::State& state) {
    Services services(0ms);
    double totalMs = 0;
    for (auto _ : state) {
        hv::test::TempDir dir;
        // Read before the process is spawned, so program loading counts towards the launch;
        // creating the folder does not.
        const auto started = Clock::now();
        hv::test::BackgroundProcess app({HV_APP_EXE},
                                        hv::test::SpawnOptions{{}, {}, services.environment(dir)});
        if (!app.waitForOutput("Popover shown", 20000ms)) {
            state.SkipWithError("no popover");
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        // The library expects seconds: 450 ms is passed as 0.45.
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        // Stopping comes after the time is recorded, so the shutdown is not part of the launch
        // figure.
        app.stop(10000ms);
    }
    // The lower bound of 1 keeps the divisor from being zero. With two 50 ms calls as the floor, a
    // mean of 450 ms gives a ratio of 450 / 100 = 4.5.
    const double mean = totalMs / std::max<double>(1, state.iterations());
    state.counters["launchMs"] = mean;
    // The two calls the first popover waits for one after the other: attribution, then the status.
    state.counters["ratioToNetworkFloor"] = mean / (2.0 * kAnswerDelay.count());
}
BENCHMARK(BM_LaunchToFirstPopover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_QuitWithBlackHoledCollector(benchmark::State& state) {
    // The collector's 60 s delay is twice the 30 s allowed for the exit below, so its answer
    // cannot be what lets the application end.
    Services services(60000ms);
    double totalMs = 0;
    for (auto _ : state) {
        hv::test::TempDir dir;
        hv::test::BackgroundProcess app({HV_APP_EXE},
                                        hv::test::SpawnOptions{{}, {}, services.environment(dir)});
        // The launch is waited for but not timed; the signal must reach an application that is
        // fully up.
        if (!app.waitForOutput("Popover shown", 20000ms)) {
            state.SkipWithError("no popover");
            break;
        }
        const auto asked = Clock::now();
        ::kill(app.pid(), SIGTERM);
        const auto code = app.wait(30000ms);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        // Only exit code 0 counts as a quit; any other result voids the run before its time is
        // recorded.
        if (code != 0) {
            state.SkipWithError("did not end cleanly");
            break;
        }
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
    }
    const double mean = totalMs / std::max<double>(1, state.iterations());
    state.counters["quitMs"] = mean;
    state.counters["ratioToCap"] = mean / 3000.0;
}
BENCHMARK(BM_QuitWithBlackHoledCollector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BandwidthSample(benchmark::State& state) {
    hv::connection::NetlinkInterfaceCounters counters;
    for (auto _ : state) benchmark::DoNotOptimize(counters.read("utun"));
    // Inverting the per-iteration rate gives seconds per sample divided by 1e-3, so a sample of
    // 250 microseconds shows as 0.25 and anything above 1 took longer than a millisecond.
    state.counters["ratioToBudget"] =
        benchmark::Counter(1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BandwidthSample)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
