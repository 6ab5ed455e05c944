// Status-call fall-over across refused meta proxies, and the cost of the pinned-root evaluation in a TLS
// handshake against the default evaluation of the same server in the same run.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "api/core/HVServerTrustManager.h"
#include "api/core/MetaProxiesController.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

using namespace hv;
using namespace hv::api;
using Clock = std::chrono::steady_clock;

// Finds a loopback port that refuses connections. The zeroed address leaves sin_port at 0, so bind
// lets the kernel pick a free port, getsockname reads back which one, and close leaves nothing
// listening there. The result relies on no other process taking that port during the run.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // sin_port is in network byte order, while the caller prints the number into a host:port
    // string.
    return ntohs(address.sin_port);
}

// One status call whose API host and ten meta proxies (127.0.0.31 to .40, port 443) all refuse: the time
// until the call gives up with notReachable.
void BM_StatusFallOverTenRefusedProxies(benchmark::State& state) {
    test::TempDir dir;
    auto defaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    // Installed before the facade exists, because the API layer keeps the first preference store
    // it reads from.
    UserDefaults::setStandard(defaults);
    std::vector<std::string> proxies;
    for (int i = 31; i <= 40; ++i) proxies.push_back("127.0.0." + std::to_string(i));
    defaults->set(MetaProxiesController::storageKey,
                  nlohmann::json::array({{{"countryCode", "DE"}, {"servers", proxies}}}));
    RunLoop loop;
    MainQueue::install(&loop);
    const std::string apiHost = "127.0.0.1:" + std::to_string(closedPort());
    {
        // The inner block destroys the facade while the loop is still the main queue and the store
        // is still the standard one.
        API facade;
        facade.configure(
            ApiVersion::v1, "ck", "cs", 1, "0F3C2B1A-0000-4000-8000-00000000ABCD", "bench.token", FilterIds{},
            ApiUrl(std::make_shared<ApiV1Info>(apiHost), std::make_shared<DIPApiInfo>(apiHost, "x")));
        bool failedAsExpected = true;
        for (auto _ : state) {
            bool done = false;
            facade.getStatus([&](Result<Status> result) {
                // Accumulates over the iterations: one call that succeeds or ends with another
                // error keeps this false to the end.
                failedAsExpected &=
                    !result.ok() && isResponseError(result.error(), ResponseError::Kind::notReachable);
                done = true;
            });
            loop.runUntil([&] { return done; }, std::chrono::seconds(60));
        }
        if (!failedAsExpected) state.SkipWithError("a status call did not end with notReachable");
    }
    // Both globals are cleared before the local loop goes out of scope, so the main queue never
    // points at a dead loop.
    MainQueue::install(nullptr);
    UserDefaults::setStandard(nullptr);
}
// Wall time, since the calling thread mostly waits and its CPU time would leave that waiting out.
BENCHMARK(BM_StatusFallOverTenRefusedProxies)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh session (so a full handshake) and one GET per measurement, alternating between the pinned-root
// evaluation and the default evaluation (CA bundle and host-name check) of the same server.
void BM_HandshakePinnedAgainstDefault(benchmark::State& state) {
    test::TestPki pki;
    // The default evaluation checks the host name, so the leaf has to carry the address the server
    // is reached at.
    const test::CertFiles leaf = pki.leaf("bench", {{}, {"127.0.0.2"}});
    test::HttpsTestServer server(leaf, "127.0.0.2");
    server.route("GET", "/hv/status", test::Reply::json(200, "{}"));
    RunLoop loop;
    auto root = HVPinnedCertificatesTrustEvaluator::certificateFromBase64(pki.root().derBase64);
    auto pinned = HVServerTrustManager::policy(
        std::make_shared<HVServerTrustManager>(std::vector<std::string>{"127.0.0.2"}, root));
    // Runs one GET under the given policy and returns whether it succeeded and how long it took.
    // The session is built before the clock starts, so the time covers connecting, the handshake
    // and the exchange, but not the set-up. An answer still empty after 10 s counts as a failure.
    auto once = [&](const ServerTrustPolicy& policy) {
        HttpSessionConfiguration configuration;
        configuration.caBundlePath = pki.root().cert.string();
        configuration.serverTrust = policy;
        configuration.responseQueue = &loop;
        HttpSession session(configuration);
        std::optional<HttpResponse> answer;
        const auto started = Clock::now();
        session.send(HttpRequest{HttpMethod::get, server.url("/hv/status"), {}, std::nullopt},
                     [&](HttpResponse r) { answer = std::move(r); });
        loop.runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10));
        const auto took = Clock::now() - started;
        return std::make_pair(answer && !answer->error && answer->status == 200, took);
    };
    Clock::duration pinnedTotal{}, defaultTotal{};
    bool ok = true;
    for (auto _ : state) {
        auto [pinnedOk, pinnedTook] = once(pinned);
        // A null policy selects the default evaluation; everything else in the configuration is
        // the same for both.
        auto [defaultOk, defaultTook] = once(nullptr);
        ok &= pinnedOk && defaultOk;
        pinnedTotal += pinnedTook;
        defaultTotal += defaultTook;
    }
    if (!ok) state.SkipWithError("a request failed");
    // Each iteration adds one request to each total, so dividing by the iteration count gives the
    // mean per request. Totals of 600 ms and 500 ms over 200 iterations give 3 ms, 2.5 ms and a
    // ratio of 1.2.
    const double n = static_cast<double>(state.iterations());
    const double pinnedMs = std::chrono::duration<double, std::milli>(pinnedTotal).count() / n;
    const double defaultMs = std::chrono::duration<double, std::milli>(defaultTotal).count() / n;
    state.counters["pinned_ms"] = pinnedMs;
    state.counters["default_ms"] = defaultMs;
    state.counters["pinned_to_default"] = pinnedMs / defaultMs;
}
// The benchmark's own time covers both requests of an iteration, 400 in all; only the counters
// tell the two apart.
BENCHMARK(BM_HandshakePinnedAgainstDefault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
