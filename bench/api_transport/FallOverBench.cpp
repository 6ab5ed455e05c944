// The status call's fall-over when the API host and all ten meta proxies drop packets silently (each request
// then waits its whole 5 s limit), against the bound the request limits set: eleven hosts in a row, 5 s each.
// Needs root: the hosts sit behind a namespace's default route into a link where nothing answers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "api/core/API.h"
#include "api/core/MetaProxiesController.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace {

using namespace hv;
using namespace hv::api;
using Clock = std::chrono::steady_clock;

constexpr int kProxies = 10;
// The API host and every proxy, each request bounded by the session's 5 s limits.
constexpr double kBoundSeconds = (1 + kProxies) * 5.0;

// One status call through ten silent proxies, run on a thread inside `ns`; seconds until it completed, or -1
// when it did not end with notReachable.
double silentFallOver(const std::string& ns) {
    double seconds = -1;
    std::thread inside([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
        // One preference store for the whole process: the API layer keeps the first one it reads from.
        static test::TempDir dir;
        static const auto defaults = [] {
            auto store = std::make_shared<UserDefaults>(dir / "preferences.json");
            UserDefaults::setStandard(store);
            return store;
        }();
        std::vector<std::string> proxies;
        for (int i = 1; i <= kProxies; ++i) proxies.push_back("198.51.100." + std::to_string(i));
        defaults->set(MetaProxiesController::storageKey,
                      nlohmann::json::array({{{"countryCode", "DE"}, {"servers", proxies}}}));
        RunLoop loop;
        MainQueue::install(&loop);
        {
            const std::string apiHost = "203.0.113.1";
            API facade;
            facade.configure(
                ApiVersion::v1, "ck", "cs", 1, "0F3C2B1A-0000-4000-8000-00000000ABCD", "bench.token",
                FilterIds{},
                ApiUrl(std::make_shared<ApiV1Info>(apiHost), std::make_shared<DIPApiInfo>(apiHost, "x")));
            bool done = false, notReachable = false;
            const auto start = Clock::now();
            facade.getStatus([&](Result<Status> result) {
                notReachable =
                    !result.ok() && isResponseError(result.error(), ResponseError::Kind::notReachable);
                done = true;
            });
            loop.runUntil([&] { return done; }, std::chrono::seconds(120));
            if (done && notReachable) seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (facade.sessionManager()) facade.sessionManager()->invalidateAndCancel();
            loop.runPending();
        }
        MainQueue::install(nullptr);
    });
    inside.join();
    return seconds;
}

void BM_StatusFallOverTenSilentProxies(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for a network namespace");
        return;
    }
    test::NetnsFixture namespaces;
    const std::string ns = namespaces.addNamespace("silent");
    const std::string dev = namespaces.linkToNothing({ns, "192.0.2.2/24", ""});
    // A gateway whose address is known without asking: packets leave and nothing ever comes back.
    namespaces.check(ns, {"ip", "neigh", "replace", "192.0.2.1", "lladdr", "02:00:00:00:00:01", "dev", dev,
                          "nud", "permanent"});
    namespaces.check(ns, {"ip", "route", "add", "default", "via", "192.0.2.1", "dev", dev});
    for (auto _ : state) {
        const double seconds = silentFallOver(ns);
        if (seconds < 0) {
            state.SkipWithError("the status call did not end with notReachable");
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["bound_seconds"] = kBoundSeconds;
        state.counters["ratio_to_bound"] = seconds / kBoundSeconds;
    }
}
// About a minute a run: three runs, whatever bench/run asks for.
BENCHMARK(BM_StatusFallOverTenSilentProxies)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
