// The tray application at rest, side by side with the floor of a tray program on the same toolkit: the
// real halvane-vpn, signed in to the service emulator through its own stored sign-in, on a private X server
// with a tray host on a private session bus, after its start-up banner came and went; and a program with a
// status item and a hidden popover, nothing else. Resident and proportional memory of each process tree,
// threads, descriptors, then wake-ups and CPU over a window without input (HV_REST_SECONDS, 60 by default).
// Then 20 banners through the application's own banner wiring, with the memory before and after.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/HeadlessAppEnvironment.h"
#include "app/ui/BannerWiring.h"
#include "emulator/ServiceEmulator.h"
#include "platform/MainQueue.h"
#include "platform/qt/QtMainQueue.h"
#include "rest/ProcessFigures.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/PrivateDBus.h"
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

// A banner that shows itself, stays a moment and closes, telling the server it did.
std::string bannerPage(int shownMs) {
    return "<!doctype html><html><body style='background:#2f6f8f'><script>"
           "function post(f, p) { window.webkit.messageHandlers.processCommand.postMessage("
           "JSON.stringify({func: f, params: p || {}})); }"
           "post('setSize', {width: '440', height: '240'}); post('showPopup', {bannerName: 'rest'});"
           "setTimeout(function () { fetch('/closed').finally(function () {"
           " post('closePopup', {popupResult: 'ok'}); }); }, " +
           std::to_string(shownMs) + ");</script></body></html>";
}

void wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
}

// The private desktop: X server, session bus and a tray host; the emulator and the other services.
struct Desktop {
    Desktop() {
        QString whyNot;
        if (!hv::test::XvfbDisplay::start(&whyNot)) {
            error = "no X server: " + whyNot.toStdString();
            return;
        }
        if (session.address().isEmpty()) {
            error = "no session bus: " + session.whyNot().toStdString();
            return;
        }
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        options.consumerKey = "ck-rest";
        options.consumerSecret = "cs-rest";
        emulator = std::make_unique<hv::emulator::ServiceEmulator>(options);
        if (!emulator->start()) {
            error = "the emulator did not start";
            return;
        }
        services.route("POST", "/v2/feedback",
                       hv::test::Reply::json(
                           200, R"({"id":"f","clickId":"c","clickData":{"plan_id":0,"product_id":0}})"));
        services.route("GET", "/html/popup.html", [](const hv::test::RecordedRequest&) {
            auto reply = hv::test::Reply::text(200, bannerPage(1500));
            reply.headers = {{"Content-Type", "text/html"}};
            return reply;
        });
        services.setDefault([](const hv::test::RecordedRequest&) { return hv::test::Reply::text(200, "1"); });
        watcher = std::make_unique<hv::test::BackgroundProcess>(
            std::vector<std::string>{"/usr/bin/python3", HV_SNI_WATCHER},
            hv::test::SpawnOptions{{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + session.address().toStdString()}});
        if (!watcher->waitForOutput("watching", 10s)) error = "no tray host: " + watcher->output();
    }

    std::vector<std::string> environment(const hv::test::TempDir& dir) const {
        const std::string noBus = "unix:path=" + (dir.path() / "no-bus").string();
        const std::string others = "127.0.0.1:" + std::to_string(services.port());
        auto env = hv::test::headlessAppEnvironment(
            dir.path(), {emulator->hostAndPort(), others, "ck-rest", "cs-rest", pki.root().cert, noBus,
                         session.address().toStdString()});
        std::replace(env.begin(), env.end(), std::string("QT_QPA_PLATFORM=offscreen"),
                     std::string("QT_QPA_PLATFORM=xcb"));
        env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
        env.push_back("HALVANE_BANNER_HOST=" + others);
        if (::geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return env;
    }

    bool bannerClosed() const {
        for (const auto& request : services.requests())
            if (request.path() == "/closed") return true;
        return false;
    }

    std::string error;
    hv::test::PrivateDBus session;
    hv::test::TestPki pki;
    hv::test::CertFiles leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    hv::emulator::EmulatorOptions options;
    std::unique_ptr<hv::emulator::ServiceEmulator> emulator;
    hv::test::HttpsTestServer services{leaf};
    std::unique_ptr<hv::test::BackgroundProcess> watcher;
};

void report(benchmark::State& state, const std::string& prefix, const hv::bench::RestFigures& rest) {
    state.counters[prefix + "_rss_mib"] = rest.end.rssKiB / kMiB;
    state.counters[prefix + "_pss_mib"] = rest.end.pssKiB / kMiB;
    state.counters[prefix + "_processes"] = rest.end.processes;
    state.counters[prefix + "_threads"] = rest.end.threads;
    state.counters[prefix + "_fds"] = rest.end.descriptors;
    state.counters[prefix + "_wakeups_per_s"] = rest.wakeupsPerSecond;
    state.counters[prefix + "_cpu_ms_per_min"] = rest.cpuMsPerSecond * 60;
}

void BM_AtRestSignedIn(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.error.empty()) {
        state.SkipWithError(desktop.error.c_str());
        return;
    }
    const auto window = restWindow();
    for (auto _ : state) {
        hv::bench::RestFigures floor, app;
        {
            hv::test::TempDir dir;
            hv::test::BackgroundProcess tray({HV_MINIMAL_TRAY}, {{}, {}, desktop.environment(dir)});
            if (!desktop.watcher->waitForOutput("registered ", 20s)) {
                state.SkipWithError("the minimal tray program's icon did not register");
                return;
            }
            std::this_thread::sleep_for(5s);  // past start-up, before the window
            floor = hv::bench::measureRest(tray.pid(), window);
        }
        {
            hv::test::TempDir dir;
            const auto env = desktop.environment(dir);
            hv::test::BackgroundProcess signIn(
                {HV_REST_SIGNIN, desktop.options.demoUser, desktop.options.demoPassword}, {{}, {}, env});
            if (signIn.wait(30s) != 0) {
                state.SkipWithError(("sign-in failed: " + signIn.output()).c_str());
                return;
            }
            hv::test::BackgroundProcess application({HV_APP_EXE}, {{}, {}, env});
            // Signed in, its start-up banner shown and closed again.
            wait([&] { return desktop.bannerClosed(); }, 60s);
            if (!desktop.bannerClosed()) {
                state.SkipWithError(("no start-up banner: " + application.output()).c_str());
                return;
            }
            std::this_thread::sleep_for(5s);
            app = hv::bench::measureRest(application.pid(), window);
            application.stop(10s);
        }
        report(state, "floor", floor);
        report(state, "app", app);
        state.counters["window_s"] = double(window.count());
        state.counters["ratio_rss_to_floor"] = double(app.end.rssKiB) / double(floor.end.rssKiB);
        state.counters["ratio_pss_to_floor"] = double(app.end.pssKiB) / double(floor.end.pssKiB);
        state.counters["ratio_rss_to_80mib"] = app.end.rssKiB / (80 * kMiB);
        state.counters["ratio_wakeups_to_1_per_s"] = app.wakeupsPerSecond;
        state.counters["ratio_threads_to_20"] = app.end.threads / 20.0;
    }
}
BENCHMARK(BM_AtRestSignedIn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
        auto reply = hv::test::Reply::text(200, bannerPage(100));
        reply.headers = {{"Content-Type", "text/html"}};
        return reply;
    });
    static hv::test::TempDir dir;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (dir.path() / name).c_str(), 1);
    ::setenv("HALVANE_BANNER_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    ::setenv("HALVANE_CA_BUNDLE_PATH", pki.root().cert.c_str(), 1);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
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

BENCHMARK_MAIN();
