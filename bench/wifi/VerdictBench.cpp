// The cost of one unsecured-network verdict (two walks of the interface list, the observers included)
// against one bare getifaddrs walk, on this machine's own interfaces. The target is under 1 ms.
#include <benchmark/benchmark.h>
#include <ifaddrs.h>

#include "analytics/DefaultExperiments.h"
#include "connection/ConnectionManager.h"
#include "connection/unsecured/NetworkMonitor.h"
#include "connection/unsecured/RFC1918NetworkDetector.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv {
namespace {

// Sets the cost of one verdict of the network detector beside that of one bare walk of the
// interface list. The detector works on temporary preferences, its own notification center and a
// virtual run loop, so only the interfaces are the machine's real ones. It must exist before the
// connected status is posted, since that notification puts it in the state to be measured. Two
// observers then receive its verdicts.
void BareInterfaceWalk(benchmark::State& state) {
    for (auto _ : state) {
        ifaddrs* list = nullptr;
        ::getifaddrs(&list);
        // Makes the compiler treat the list as used, so that the walk is not removed.
        benchmark::DoNotOptimize(list);
        ::freeifaddrs(list);
    }
}
BENCHMARK(BareInterfaceWalk)->Unit(benchmark::kMicrosecond);

void Verdict(benchmark::State& state) {
    using connection::NetworkMonitor;
    // The naming is a static setting that outlasts a run, so each run sets it anew: argument 0
    // selects physical, 1 literal.
    NetworkMonitor::setInterfaceNaming(state.range(0) ? NetworkMonitor::InterfaceNaming::literal
                                                      : NetworkMonitor::InterfaceNaming::physical);
    test::TempDir dir;
    test::VirtualRunLoop loop;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, loop.clock(), &loop.loop()};
    auto experiments = std::make_shared<analytics::DefaultExperiments>(nullptr, [] {});
    experiments->setCustomLeakProtection({true});
    connection::RFC1918NetworkDetector detector({&settings, &center, [&] { return experiments; }});
    int verdicts = 0;
    // Both outcomes have an observer, so the cost of delivery is included whichever verdict this
    // network gets.
    auto a = center.addObserver(connection::RFC1918NetworkDetector::nonRFC1918NetworkDetected,
                                [&](const Notification&) { ++verdicts; });
    auto b = center.addObserver(connection::RFC1918NetworkDetector::rfc1918ComplaintNetworkDetected,
                                [&](const Notification&) { ++verdicts; });
    // Posted once, ahead of the loop, so its cost stays out of the figure.
    center.post(VPN::statusChanged, nullptr,
                {{connection::ConnectionManager::statusKey, vpncore::VpnConnectionStatus::connected}});
    for (auto _ : state) detector.checkForRFC1918VulnerableNetwork();
    benchmark::DoNotOptimize(verdicts);
    state.SetLabel(state.range(0) ? "literal names" : "physical interfaces");
}
BENCHMARK(Verdict)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv

BENCHMARK_MAIN();
