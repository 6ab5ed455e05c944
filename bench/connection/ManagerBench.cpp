// The connection manager's latencies: from a multi-server request to the first VpnCore connect with real
// probes against loopback responders (fastest answer after 20, 200 and 2000 ms), and how long the helper
// check holds the main thread with a live helper and with none.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "connection/PrivilegedHelperLink.h"
#include "connection/manager/ManagerFixture.h"
#include "connection/probes/Responders.h"
#include "platform/RunLoop.h"
#include "support/BackgroundProcess.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Preferences, secrets and settings in a temp folder on a real-time main loop.
struct World {
    World() {
        // The queue and the secret store are process-wide settings, so only one World can be in
        // use at a time. Both are in place before the settings are built and the token is saved.
        MainQueue::install(&loop);
        SecretStore::setShared(std::make_shared<FileSecretStore>(analytics.dir / "secrets.json"));
        settings = std::make_unique<Settings>(*analytics.defaults, center, Clock::system(), &loop);
        Keychain::setPassword(ConnectionManager::tokenKeychainService, "token", "secret");
    }
    // Settings was built on the loop, the centre and the defaults, so it goes first. The
    // process-wide queue is cleared while the loop still exists, so that it never points at a
    // destroyed object.
    ~World() {
        settings.reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }
    // The manager takes over the core but only borrows settings and center by pointer, so it has
    // to be destroyed before this World. The callers declare it after the World, which ensures
    // that order.
    std::unique_ptr<ConnectionManager> manager(std::unique_ptr<VpnCoreControl> core,
                                               std::shared_ptr<ConnectionHelper> helper) {
        ConnectionManager::Dependencies deps;
        deps.core = std::move(core);
        deps.helper = std::move(helper);
        deps.settings = settings.get();
        deps.center = &center;
        deps.oauthToken = [] { return api::OAuthToken::make("token", "secret"); };
        deps.reportConnectionError = [](const vpncore::ConnectionError&) {};
        return std::make_unique<ConnectionManager>(ConnectionManager::tokenKeychainService, std::move(deps));
    }

    test::AnalyticsCapture analytics;
    RunLoop loop;
    NotificationCenter center;
    // Declared last because it is built from the members above.
    std::unique_ptr<Settings> settings;
};

// Three candidates on 127.0.0.1-3: IKEv2 answers after d and 2d, the third silent; OpenVPN on each.
void BM_RequestToFirstCoreConnect(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (UDP port 500)");
        return;
    }
    const auto delay = std::chrono::milliseconds(state.range(0));
    World world;
    std::vector<std::unique_ptr<test::UdpResponder>> udp;
    std::vector<std::unique_ptr<test::TcpResponder>> tcp;
    // With an argument of 200 the hosts answer after 200 ms, after 400 ms and not at all, so the
    // first host should win each round.
    const std::vector<std::optional<std::chrono::milliseconds>> delays = {delay, 2 * delay, std::nullopt};
    for (int i = 0; i < 3; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i + 1);
        // Separate loopback addresses let three responders share UDP port 500. The TCP ones pass
        // port 0, so the system picks a free port, which is read back when the servers are built.
        udp.push_back(std::make_unique<test::UdpResponder>(delays[i], ip, 500));
        tcp.push_back(std::make_unique<test::TcpResponder>(delays[i], ip, 0));
    }
    double overheadMs = 0;
    for (auto _ : state) {
        auto core = std::make_unique<test::ScriptedCore>();
        // Ownership of the core moves into the manager on the next line; this pointer keeps the
        // recorded connects readable and is valid only as long as the manager lives.
        auto* scripted = core.get();
        auto manager = world.manager(std::move(core), nullptr);
        // New server objects each round, so a ping stored in an earlier round cannot be taken for
        // this round's answer.
        std::vector<std::shared_ptr<LocationServer>> servers;
        for (int i = 0; i < 3; ++i) {
            servers.push_back(test::locationServer("127.0.0." + std::to_string(i + 1),
                                                   api::APIProtocol::ikev2, std::to_string(tcp[i]->port())));
        }
        const auto start = std::chrono::steady_clock::now();
        manager->connect(servers, nullptr, ConnectionInitiator::user, nullptr);
        // Ends at the first recorded connect. The 10 s limit leaves ample room above the longest
        // first answer of 2 s and stops a round that never connects.
        world.loop.runUntil([&] { return !scripted->connects.empty(); }, 10s);
        const auto took = std::chrono::steady_clock::now() - start;
        // Measured against the answer of the server tried first (the first to answer), so that the
        // responders' own jitter on a busy machine does not count.
        if (scripted->connects.empty()) {
            state.SkipWithError("no attempt started");
            break;
        }
        // The attempt is matched to its server by address, and the ping stored there tells when
        // that server answered. It stays empty if no address matches or the server has no ping.
        std::optional<std::int64_t> answeredAfter;
        for (const auto& server : servers) {
            if (server->server->ip == scripted->connects[0].ip()) answeredAfter = server->ping;
        }
        if (!answeredAfter) {
            state.SkipWithError("an attempt started without an answer");
            break;
        }
        // A connect 214.5 ms after the request to a server with a ping of 201 leaves 13.5 ms for
        // the manager's own work. The counter shows the last round's value.
        overheadMs =
            std::chrono::duration<double, std::milli>(took).count() - static_cast<double>(*answeredAfter);
        // The reported time still includes the wait for the responder; only the counter has it
        // subtracted.
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        manager->disconnect(nullptr);
    }
    state.counters["ms_after_first_answer"] = overheadMs;
    // The first field is the one-minute load average, recorded so that a slow result can be set
    // against a busy machine. It is 0 when the file cannot be read.
    state.counters["load_average"] = [] {
        double load = 0;
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf", &load) != 1) load = 0;
            std::fclose(f);
        }
        return load;
    }();
}
BENCHMARK(BM_RequestToFirstCoreConnect)
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The helper check as the gate runs it on the main thread.
void BM_HelperCheckStall(benchmark::State& state) {
    // Argument 1 runs the check against a started helper, argument 0 against a socket path that
    // nobody listens on.
    const bool live = state.range(0) == 1;
#ifndef HV_HELPER_EXE
    // The benchmark stays registered in builds without the helper and reports why it did not run.
    state.SkipWithError("the helper is not built");
    return;
#else
    if (live && ::geteuid() != 0) {
        state.SkipWithError("needs root to run the helper");
        return;
    }
    World world;
    hv::test::TempDir dir;
    const fs::path socket = dir / "helper.sock";
    std::unique_ptr<hv::test::BackgroundProcess> helper;
    if (live) {
        // The helper is given this very executable as its client, and its state and resolv.conf
        // paths lie in the temp folder, away from the system's own files.
        helper = std::make_unique<hv::test::BackgroundProcess>(std::vector<std::string>{
            HV_HELPER_EXE, "--socket", socket.string(), "--client",
            fs::read_symlink("/proc/self/exe").string(), "--state", (dir / "state.json").string(),
            "--resolv-conf", (dir / "resolv.conf").string()});
        // Polls up to 500 times at 10 ms, about 5 s, for the socket to appear. A helper that never
        // gets that far is caught by the comparison after the timed loop.
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    }
    HelperTool::Options options;
    options.socketPath = socket;
    options.bundleDirectory = fs::path(HV_HELPER_EXE).parent_path();
    options.queue = &world.loop;
    HelperTool helperTool(options);
    auto manager = world.manager(std::make_unique<test::ScriptedCore>(),
                                 std::make_shared<PrivilegedHelperLink>(helperTool));
    bool answer = false;
    // Only the call is timed. The answer is compared afterwards, because a check that fails early
    // would give a time that says nothing about the intended case.
    for (auto _ : state) answer = manager->isHelperInstalled();
    if (answer != live)
        state.SkipWithError(live ? "the live helper did not answer as current" : "no helper, yet true");
#endif
}
// Wall time is what counts here, since a thread waiting for another process uses hardly any CPU
// time.
BENCHMARK(BM_HelperCheckStall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hv::connection

BENCHMARK_MAIN();
