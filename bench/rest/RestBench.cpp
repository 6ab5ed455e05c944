// The tray application at rest, side by side with the floor of a tray program on the same toolkit: the
// real halvane-vpn on the machine of the run (a network namespace of its own behind a gateway, with the run's
// local VPN server), signed in to the service emulator through its own stored sign-in and connected by its
// start-up rule through its helper, on a private X server with a tray host on a private session bus, after
// its start-up banner came and went; and a program with a status item and a hidden popover, nothing else.
// Resident and proportional memory of each process tree (the helper's side apart), threads, descriptors, then
// wake-ups and CPU over a window without input (HV_REST_SECONDS, 60 by default; HV_APP_ENV adds NAME=VALUE
// words to the environment of the programs measured). The time from the connect
// to traffic crossing the tunnel, with its steps from the application's log. Then 20 banners through the
// application's own banner wiring, with the memory before and after.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/ui/BannerWiring.h"
#include "emulator/ServiceEmulator.h"
#include "platform/MainQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "rest/ProcessFigures.h"
#include "shell/AppWiring.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/PeerMachine.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/app/AppDesktop.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"

namespace {

using namespace std::chrono_literals;
using hv::bench::TreeFigures;

constexpr double kMiB = 1024.0;

std::chrono::seconds restWindow() {
    const char* text = std::getenv("HV_REST_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

void wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
}

hv::test::PeerMachine* peerMachine = nullptr;

// The private desktop, the emulator and the other services; every server the emulator lists is the run's
// local VPN server.
struct Desktop : hv::test::AppDesktop {
    Desktop()
        : AppDesktop({peerMachine->serverAddress(),
                      "localhost",
                      (peerMachine->peerDir() / "vpn-sign-ins").string(),
                      {peerMachine->peerDir() / "addkey.pem"}}) {
        if (const auto& whyNot = peerMachine->whyNot()) error = "no machine of the run: " + *whyNot;
    }
};

// Where a process's resident memory is, by kind of mapping and by mapped file.
struct MemoryMap {
    std::vector<hv::bench::MemoryShare> kinds;
    std::vector<hv::bench::MemoryShare> files;
};
MemoryMap memoryMap(pid_t pid) {
    MemoryMap map;
    map.kinds = hv::bench::memoryByKind(pid, &map.files);
    return map;
}

// The floor program's, measured first, which the application's is set beside.
MemoryMap floorMemory;

// A process's memory by kind beside the floor's, then the mapped files that hold the most more than the
// floor's same file (or all of it, when the floor does not map it), in MiB: resident, proportional.
void printMemory(const MemoryMap& memory, const MemoryMap& floor) {
    const auto find = [](const std::vector<hv::bench::MemoryShare>& shares, const std::string& kind) {
        const auto it =
            std::find_if(shares.begin(), shares.end(), [&](const auto& share) { return share.kind == kind; });
        return it == shares.end() ? hv::bench::MemoryShare{} : *it;
    };
    if (floor.kinds.empty()) {
        for (const auto& share : memory.kinds)
            std::fprintf(stderr, "  %-46s %7.1f %7.1f MiB resident, proportional\n", share.kind.c_str(),
                         share.rssKiB / kMiB, share.pssKiB / kMiB);
        return;
    }
    std::fprintf(stderr, "  %-46s %15s %15s %8s\n", "resident, proportional MiB", "this program", "the floor",
                 "more");
    for (const auto& share : memory.kinds) {
        const auto other = find(floor.kinds, share.kind);
        std::fprintf(stderr, "  %-46s %7.1f %7.1f %7.1f %7.1f %8.1f\n", share.kind.c_str(),
                     share.rssKiB / kMiB, share.pssKiB / kMiB, other.rssKiB / kMiB, other.pssKiB / kMiB,
                     (share.rssKiB - other.rssKiB) / kMiB);
    }
    std::vector<std::pair<long, hv::bench::MemoryShare>> more;
    for (const auto& file : memory.files)
        more.emplace_back(file.rssKiB - find(floor.files, file.kind).rssKiB, file);
    std::sort(more.begin(), more.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < more.size() && i < 30 && more[i].first >= 100; ++i)
        std::fprintf(stderr, "    %7.1f %7.1f  (%+6.1f on the floor's)  %s\n", more[i].second.rssKiB / kMiB,
                     more[i].second.pssKiB / kMiB, more[i].first / kMiB, more[i].second.kind.c_str());
}

void report(benchmark::State& state, const std::string& prefix, const hv::bench::RestFigures& rest) {
    state.counters[prefix + "_rss_mib"] = rest.end.rssKiB / kMiB;
    state.counters[prefix + "_pss_mib"] = rest.end.pssKiB / kMiB;
    state.counters[prefix + "_processes"] = rest.end.processes;
    state.counters[prefix + "_threads"] = rest.end.threads;
    state.counters[prefix + "_fds"] = rest.end.descriptors;
    state.counters[prefix + "_wakeups_per_s"] = rest.wakeupsPerSecond;
    state.counters[prefix + "_voluntary_wakeups_per_s"] = rest.voluntaryWakeupsPerSecond;
    state.counters[prefix + "_cpu_ms_per_min"] = rest.cpuMsPerSecond * 60;
}

// The floor, measured first; the application's figures are given against it.
hv::bench::RestFigures floorFigures;

void BM_FloorTrayProgram(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.error.empty()) {
        state.SkipWithError(desktop.error.c_str());
        return;
    }
    for (auto _ : state) {
        hv::test::TempDir dir;
        hv::test::BackgroundProcess tray({HV_MINIMAL_TRAY}, {{}, {}, desktop.environment(dir.path())});
        if (!desktop.watcher->waitForOutput("registered ", 20s)) {
            state.SkipWithError("the minimal tray program's icon did not register");
            return;
        }
        std::this_thread::sleep_for(5s);  // past start-up, before the window
        floorFigures = hv::bench::measureRest(tray.pid(), restWindow());
        floorMemory = memoryMap(tray.pid());
        printMemory(floorMemory, {});
        report(state, "floor", floorFigures);
    }
}
BENCHMARK(BM_FloorTrayProgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The tunnel's device when the route to the internet host goes through one.
std::string tunnelDevice() {
    const auto route =
        hv::test::runCommand({"ip", "route", "get", hv::test::PeerMachine::internetHost}, {1s, {}}).out;
    std::smatch device;
    if (std::regex_search(route, device, std::regex(R"(dev ((utun|ipsec)\d+))"))) return device[1];
    return {};
}

// Wall-clock milliseconds, as the application's log writes its times.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Polls until a ping to the internet host crosses the tunnel; the wall-clock time it did, or 0.
long long waitForTraffic(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto device = tunnelDevice();
        if (!device.empty()) {
            const long long sent = nowMs();
            const auto ping = hv::test::runCommand(
                {"ping", "-n", "-c", "1", "-W", "0.2", "-I", device, hv::test::PeerMachine::internetHost},
                {3s, {}});
            if (ping.ok()) return sent;
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

std::vector<hv::test::AppLogLine> applicationLog(const hv::test::TempDir& dir) {
    return hv::test::applicationLog(dir.path());
}

// The steps of a connect as the application logs them, the first line matching each after the connect began.
struct ConnectSteps {
    double clickToTrafficMs = 0;
    double probeAnswerToTrafficMs = 0;
};
ConnectSteps connectSteps(const std::vector<hv::test::AppLogLine>& log, long long traffic) {
    static const std::vector<std::pair<const char*, std::regex>> marks = {
        {"connect asked (the click)", std::regex("performConnect\\(")},
        {"best servers from the API", std::regex("API retrieved best servers")},
        {"probes sent", std::regex("Ping send")},
        {"fastest probe answer", std::regex("Received data: ")},
        {"attempt at the best server", std::regex("connecting to server: ")},
        {"protocol manager connects", std::regex("VpnManager(Wireguard|Ikev2)\\.cpp:\\d+ - .*::connect\\(")},
        {"key registration sent", std::regex("Registering pubkey")},
        {"key registration answered", std::regex("server response: ")},
        {"helper starts the tunnel", std::regex("WG - start vpn")},
        {"helper: device, addresses, routes", std::regex("WG - Configuring network")},
        {"helper: DNS", std::regex("WG - Configuring DNS")},
        {"helper: wireguard-go configured", std::regex("WG - Configuring wireguard")},
        {"helper reports the tunnel up", std::regex("WG status: connected")},
        {"charon asked", std::regex("IPsec daemon")},
        {"IKEv2 connecting", std::regex("Status change: VPN: connecting")},
        {"connected", std::regex("Status change: VPN: connected")},
    };
    long long click = 0, probeAnswer = 0, previous = 0;
    std::size_t from = 0;
    for (const auto& [name, pattern] : marks) {
        for (std::size_t i = from; i < log.size(); ++i) {
            if (!std::regex_search(log[i].text, pattern)) continue;
            if (click == 0) click = previous = log[i].ms;
            if (probeAnswer == 0 && std::string(name) == "fastest probe answer") probeAnswer = log[i].ms;
            std::fprintf(stderr, "  %+6lld ms (%+5lld)  %s\n", log[i].ms - click, log[i].ms - previous, name);
            previous = log[i].ms;
            from = i;
            break;
        }
        if (click == 0) break;  // no connect at all
    }
    if (click != 0)
        std::fprintf(stderr, "  %+6lld ms (%+5lld)  traffic crosses the tunnel\n", traffic - click,
                     traffic - previous);
    return {click ? double(traffic - click) : 0, probeAnswer ? double(traffic - probeAnswer) : 0};
}

// Whether the application's popover is up, by the last word of its status item on it.
bool popoverShown(const hv::test::TempDir& dir) {
    bool shown = false;
    for (const auto& line : applicationLog(dir)) {
        if (line.text.find("Statusbar.cpp") == std::string::npos) continue;
        if (line.text.find(" - showPopover") != std::string::npos) shown = true;
        if (line.text.find(" - popoverShouldClose") != std::string::npos) shown = false;
    }
    return shown;
}

// Clicks the application's tray item as a panel does, until its popover is closed.
bool closePopover(const Desktop& desktop, const hv::test::TempDir& dir) {
    std::smatch item;
    const std::string registered = desktop.watcher->output();
    if (!std::regex_search(registered, item, std::regex(R"(registered ([^/\s]+)(/\S*))"))) return false;
    for (int click = 0; click < 2 && popoverShown(dir); ++click) {
        hv::test::runCommand({"env", "DBUS_SESSION_BUS_ADDRESS=" + desktop.session.address().toStdString(),
                              "gdbus", "call", "--session", "--dest", item[1], "--object-path", item[2],
                              "--method", "org.kde.StatusNotifierItem.Activate", "10", "10"},
                             {5s, {}});
        std::this_thread::sleep_for(1s);
    }
    return !popoverShown(dir);
}

void BM_AtRestConnected(benchmark::State& state, const std::string& protocol) {
    Desktop desktop;
    if (!desktop.error.empty()) {
        state.SkipWithError(desktop.error.c_str());
        return;
    }
    const auto window = restWindow();
    for (auto _ : state) {
        hv::test::TempDir dir;
        const auto env = desktop.environment(dir.path());
        if (const auto failed = desktop.signIn(env, protocol); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        // Started as installed: its helper on the system's socket, in a mount namespace of their own.
        const auto argv = hv::test::installedAppCommand(
            dir.path(), (peerMachine->peerDir().parent_path() / "trust-bundle.pem").string(), env);
        hv::test::BackgroundProcess installed(argv, {{}, {}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}});
        if (!installed.waitForOutput("application ", 10s)) {
            state.SkipWithError(("the application did not start: " + installed.output()).c_str());
            return;
        }
        const long long traffic = waitForTraffic(90s);
        if (traffic == 0) {
            std::fprintf(stderr, "application: %s\n", installed.output().substr(0, 3000).c_str());
            for (const auto& line : applicationLog(dir)) std::fprintf(stderr, "%s\n", line.text.c_str());
            std::ifstream helperLog(dir / "helper.log");
            std::fprintf(stderr, "helper:\n%s\n",
                         std::string(std::istreambuf_iterator<char>(helperLog), {}).c_str());
            state.SkipWithError("no traffic through the tunnel");
            return;
        }
        std::smatch found;
        const std::string output = installed.output();
        const pid_t application =
            std::regex_search(output, found, std::regex(R"(application (\d+))")) ? std::stoi(found[1]) : 0;
        // Signed in, connected, its start-up banner shown and closed again; then its popover closed by a
        // click on its tray item, as a user leaves it.
        wait([&] { return desktop.bannerClosed(); }, 60s);
        std::this_thread::sleep_for(3s);
        if (!closePopover(desktop, dir)) {
            state.SkipWithError("the popover did not close");
            return;
        }
        std::this_thread::sleep_for(5s);
        const auto appTree = hv::bench::processTree(application);
        std::vector<pid_t> helperSide;
        for (const pid_t pid : hv::bench::mountNamespaceMembers(application)) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (std::find(appTree.begin(), appTree.end(), pid) == appTree.end() && name != "bash" &&
                name != "sleep")
                helperSide.push_back(pid);
        }
        const long long windowStart = nowMs();
        const auto figures = hv::bench::measureRest({appTree, helperSide}, window);
        printMemory(memoryMap(application), floorMemory);
        // What the application wrote to its log over the window, by where it was written.
        std::map<std::string, int> written;
        for (const auto& line : applicationLog(dir)) {
            std::smatch source;
            if (line.ms >= windowStart &&
                std::regex_search(line.text, source, std::regex(R"(\| (\S+:\d+ - .{0,60}))")))
                ++written[source[1]];
        }
        for (const auto& [source, count] : written)
            std::fprintf(stderr, "  log over the window: %4d  %s\n", count, source.c_str());
        const auto steps = connectSteps(applicationLog(dir), traffic);
        // The application first, then its helper, which takes the tunnel down and puts the routes back.
        ::kill(installed.pid(), SIGTERM);
        installed.wait(30s);
        report(state, "app", figures[0]);
        report(state, "helper", figures[1]);
        state.counters["click_to_traffic_ms"] = steps.clickToTrafficMs;
        state.counters["probe_answer_to_traffic_ms"] = steps.probeAnswerToTrafficMs;
        state.counters["ratio_probe_answer_to_traffic_to_target"] =
            steps.probeAnswerToTrafficMs / (protocol == "wireguard" ? 1000.0 : 1500.0);
        state.counters["window_s"] = double(window.count());
        if (floorFigures.end.rssKiB > 0) {
            state.counters["ratio_rss_to_floor"] =
                double(figures[0].end.rssKiB) / double(floorFigures.end.rssKiB);
            state.counters["ratio_pss_to_floor"] =
                double(figures[0].end.pssKiB) / double(floorFigures.end.pssKiB);
        }
        state.counters["ratio_rss_to_80mib"] = figures[0].end.rssKiB / (80 * kMiB);
        state.counters["ratio_wakeups_to_1_per_s"] = figures[0].wakeupsPerSecond;
        state.counters["ratio_threads_to_20"] = figures[0].end.threads / 20.0;
    }
}
BENCHMARK_CAPTURE(BM_AtRestConnected, wireguard, std::string("wireguard"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AtRestConnected, ikev2, std::string("ipsec"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// 20 banners in a row through the banner presenter the application wires, in this process; the memory of
// this process and its children before the first and after the last.
void BM_TwentyBannersThroughTheWiring(benchmark::State& state) {
    QString whyNot;
    if (!hv::test::XvfbDisplay::start(&whyNot)) {
        state.SkipWithError(qPrintable(whyNot));
        return;
    }
    static hv::test::TestPki pki;
    static hv::test::HttpsTestServer server(pki.leaf("banner", {{}, {"127.0.0.1"}}), "127.0.0.1");
    server.route("GET", "/html/popup.html", [](const hv::test::RecordedRequest&) {
        auto reply = hv::test::Reply::text(200, hv::test::bannerPage(100));
        reply.headers = {{"Content-Type", "text/html"}};
        return reply;
    });
    static hv::test::TempDir dir;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (dir.path() / name).c_str(), 1);
    ::setenv("HALVANE_BANNER_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    ::setenv("HALVANE_CA_BUNDLE_PATH", pki.root().cert.c_str(), 1);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // The deployment's settings as the application reads them: the banner server's CA bundle among them.
    hv::app::applyDeploymentConfiguration();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    hv::test::qtApp();
    static hv::QtMainQueue queue;
    hv::MainQueue::install(&queue);
    auto presenter = hv::app::makeBannerPresenter([] { return nullptr; });
    const auto settle = [] { hv::test::processEventsUntil([] { return false; }, 2000); };
    for (auto _ : state) {
        settle();
        const TreeFigures before = hv::bench::treeFigures(::getpid());
        int failed = 0;
        for (int i = 0; i < 20; ++i) {
            std::string reason;
            presenter->show(hv::BannerZones::BannerZone{hv::BannerZones::Zone::startup, 0},
                            [&](const std::string& result) { reason = result; });
            hv::test::processEventsUntil([&] { return !reason.empty(); }, 30000);
            if (reason != "ok") {
                ++failed;
                std::fprintf(stderr, "banner %d ended with \"%s\"\n", i, reason.c_str());
            }
            hv::test::processEventsUntil([&] { return presenter->liveBanners() == 0; }, 10000);
        }
        settle();
        const TreeFigures after = hv::bench::treeFigures(::getpid());
        state.counters["failed"] = failed;
        state.counters["rss_before_mib"] = before.rssKiB / kMiB;
        state.counters["rss_after_20_mib"] = after.rssKiB / kMiB;
        state.counters["pss_before_mib"] = before.pssKiB / kMiB;
        state.counters["pss_after_20_mib"] = after.pssKiB / kMiB;
        state.counters["processes_after_20"] = after.processes;
        state.counters["threads_before"] = before.threads;
        state.counters["threads_after_20"] = after.threads;
        state.counters["ratio_rss_growth_to_5mib"] = (after.rssKiB - before.rssKiB) / (5 * kMiB);
    }
}
BENCHMARK(BM_TwentyBannersThroughTheWiring)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The machine of the run is entered while this program has only its main thread.
int main(int argc, char** argv) {
    hv::test::PeerMachine machine;
    peerMachine = &machine;
    // This program stays a client of the private X server throughout, so the server never resets between
    // the programs measured, one of which could otherwise find it in the middle of a reset.
    QString whyNot;
    if (hv::test::XvfbDisplay::start(&whyNot)) hv::test::qtApp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
