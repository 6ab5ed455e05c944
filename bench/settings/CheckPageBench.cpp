// Wall time of a full connection check from the settings window's Connection page on a real network (the
// captive-portal page, the service emulator's API, charon on UDP 500 and openvpn on TCP, in network
// namespaces; needs root). The figure is the run's share of the probes' deadline, which bounds it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "connection/ApiConnectionCheckerDelegate.h"
#include "connection/ConnectionChecker.h"
#include "connection/checkpage/CheckPagePeers.h"
#include "platform/secret/FileSecretStore.h"
#include "support/Netns.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

using connection::test::CheckPagePeers;

// Clicks the Connection page's test button five times and times each click until the page stops
// running. The setup has an order: the peers, then the client's network namespace, the shared
// secret store and the CA bundle, a login and a status request, and last the page, built on
// services that point at all of these. The loop takes a clearConnectionIssue call as the sign that
// a check passed. The shared secret store and the ApiDeployment settings are process-wide, so they
// are reset at the end.
void BM_FullConnectionCheck(benchmark::State& state) {
    // Stands before the peers and the namespace are created, so a skipped run has nothing to undo.
    if (::geteuid() != 0 || !CheckPagePeers::missingPeer().empty()) {
        state.SkipWithError("needs root, charon and openvpn");
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::qtMainQueue();
    CheckPagePeers peers;
    // Declared after the peers, so it is destroyed before them, while the namespace it refers to
    // is still theirs.
    connection::test::ScopedNetns inside(peers.clientNs);
    SecretStore::setShared(std::make_shared<FileSecretStore>(peers.dir / "secrets.json"));
    api::ApiDeployment::setCaBundlePath(peers.pki.root().cert.string());
    api::ApiDeployment::setDefaultMetaProxies("{}");
    api::API api;
    api.configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                  HVConstants::partnersId, "check-page-bench", "com.halvanelabs.bench.token",
                  HVConstants::filterIds(),
                  api::ApiUrl(std::make_shared<api::ApiV1Info>(peers.emulator->hostAndPort()),
                              std::make_shared<api::DIPApiInfo>(peers.emulator->hostAndPort(), "dip")));
    bool ready = false;
    api.login("demo@halvane.test", "demo-password", false, [&](api::Result<api::User>) {
        // The status request goes out from the login callback, so ready turns true only when the
        // two replies have come one after the other.
        api.getStatus([&](api::Result<api::Status>) { ready = true; });
    });
    hv::test::processEventsUntil([&] { return ready; }, 20000);

    UserDefaults defaults(peers.dir / "preferences.json");
    NotificationCenter center;
    Settings settings(defaults, center, Clock::system(), &test::qtMainQueue());
    SettingsServices services;
    services.settings = &settings;
    services.center = &center;
    services.checkerApi = std::make_shared<connection::ApiConnectionCheckerDelegate>(api);
    services.isSignedIn = [&] { return api.user().has_value(); };
    // Lives outside the loop because the callback below keeps a reference to it. Each iteration
    // clears it before the click, or an earlier pass would count for a later run.
    bool passed = false;
    services.clearConnectionIssue = [&] { passed = true; };
    CheckConnectionViewController page(services);
    page.show();
    double seconds = 0;
    for (auto _ : state) {
        passed = false;
        const auto start = std::chrono::steady_clock::now();
        page.runTestButton->click();
        hv::test::processEventsUntil([&] { return !page.isRunning(); }, 30000);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (!passed) state.SkipWithError("the check did not pass");
    }
    const double mean = seconds / static_cast<double>(state.iterations());
    state.counters["seconds"] = mean;
    // A plain ratio of seconds: a mean equal to probeTimeout gives 1.0, half of it 0.5.
    state.counters["ratioToProbeDeadline"] = mean / connection::ConnectionChecker::probeTimeout;
    api::ApiDeployment::reset();
    SecretStore::setShared(nullptr);
}
BENCHMARK(BM_FullConnectionCheck)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::ui

BENCHMARK_MAIN();
