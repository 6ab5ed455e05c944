// Banners on loopback: the time from the shell's request to the page's showPopup, cold (the web engine's
// first start in the process) and warm; then the process's resident memory and web-engine renderer processes
// after 20 banners in a row, each released once closed (aim: no growth from the 5th banner to the 20th).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "foundation/HVConstants.h"
#include "shell/BannerView.h"
#include "support/HttpsTestServer.h"
#include "support/ProcessDefaults.h"
#include "support/TestPki.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/banner/BannerWindow.h"

namespace {

using namespace hv;

// The second field of statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 30000 pages give 120000 KiB. An unreadable file gives 0.
long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int parentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. For "42 (a) b) S 7" the text after the last ')' and its space is "S 7",
    // and the parent is 7. A process that has ended leaves an empty line and yields 0.
    const auto end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream rest(line.substr(end + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

// Renderer processes of this process's web engine: forked by one of its zygotes (the process's children), so
// grandchildren of this process that still carry the zygote's command line.
int rendererProcesses() {
    int count = 0;
    // Processes may end during the scan. Their command line then reads as empty and is passed
    // over, or parentOf gives 0, which leads to no match.
    for (const auto& entry : QDir("/proc").entryList(QDir::Dirs)) {
        std::ifstream cmdline(("/proc/" + entry + "/cmdline").toStdString());
        std::stringstream all;
        all << cmdline.rdbuf();
        if (all.str().find("QtWebEngineProcess") == std::string::npos) continue;
        const int parent = parentOf(entry.toStdString());
        // With this process as 100, a zygote 110 and its renderer 120, entry 120 has parent 110,
        // whose parent is 100, and counts. Entry 110 is a direct child and does not.
        if (parent != ::getpid() && parentOf(std::to_string(parent)) == ::getpid()) ++count;
    }
    return count;
}

test::LeafOptions loopback() {
    test::LeafOptions options;
    // The page is requested by address, so the certificate has to carry that address for the host
    // check to pass.
    options.ipAddresses = {"127.0.0.1"};
    return options;
}

// Satisfies the window's need for a host while doing nothing, so host-side work adds no time to
// the figures.
struct NoHost : app::BannerHost {
    void disconnect() override {}
    void openMyAccount() override {}
    void openUrl(const std::string&, bool) override {}
    void setKeepOpen(const void*, bool) override {}
    void windowClosing(BannerZones::Zone) override {}
};

struct Bench {
    test::TestPki pki;
    test::HttpsTestServer server{pki.leaf("banner", loopback()), "127.0.0.1"};
    std::shared_ptr<UserDefaults> defaults = test::processDefaults();
    NoHost host;
    // The highest count seen over all calls of showOnce; it is not reset between banners.
    int renderersWhileShown = 0;

    Bench() {
        // The page posts both commands from an inline script while it is being parsed, so the
        // measured time holds no wait for further resources.
        server.route("GET", "/html/popup.html", [](const test::RecordedRequest&) {
            test::Reply reply = test::Reply::text(
                200,
                "<!doctype html><html><body style='background:#2f6f8f'><script>"
                "function post(f, p) { window.webkit.messageHandlers.processCommand.postMessage("
                "JSON.stringify({func: f, params: p || {}})); }"
                "post('setSize', {width: '440', height: '240'}); post('showPopup', {bannerName: 'b'});"
                "</script></body></html>");
            reply.headers = {{"Content-Type", "text/html"}};
            return reply;
        });
    }

    // Milliseconds from the request to the page's showPopup; then the banner is closed and released as the
    // application's presenter does it.
    double showOnce() {
        ui::BannerWindow::Options options;
        options.page.host = "127.0.0.1:" + std::to_string(server.port());
        options.page.caBundlePath = pki.root().cert.string();
        auto window = std::make_unique<ui::BannerWindow>(host, *defaults, options);
        bool closed = false;
        QElapsedTimer timer;
        timer.start();
        window->show({BannerZones::Zone::afterConnect, HVConstants::liveBannerZones._afterConnected}, {},
                     [&](BannerCloseReason) { closed = true; });
        // Gives up after 30 s and reports -1 in place of a time.
        if (!test::processEventsUntil([&] { return window->isShown(); }, 30000)) return -1;
        const double ms = timer.nsecsElapsed() / 1e6;
        // The scan of /proc comes after the time is taken, so it does not lengthen the returned
        // figure, and before the close, while the renderer still exists.
        renderersWhileShown = std::max(renderersWhileShown, rendererProcesses());
        window->closePopup(BannerCloseReason::ok);
        window.reset();
        // Qt holds back deferred deletions until control returns to an event loop. Sending them
        // here, for all objects, frees what the window left behind before the next banner or
        // memory reading.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed ? ms : -1;
    }
};

void BM_BannerShowToShowPopup(benchmark::State& state) {
    QString whyNot;
    if (!test::XvfbDisplay::start(&whyNot)) {
        state.SkipWithError(qPrintable(whyNot));
        return;
    }
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt requires this attribute to be set before the application object exists, so it stands
    // ahead of qtApp().
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    test::qtApp();
    static Bench bench;
    // Being static, this runs once, on first entry, and must come before any other banner in the
    // process; a later one would find the web engine already started and measure a warm show.
    static const double cold = bench.showOnce();
    double warmTotal = 0;
    int warm = 0;
    for (auto _ : state) {
        warmTotal += bench.showOnce();
        ++warm;
    }
    state.counters["cold_ms"] = cold;
    state.counters["warm_ms"] = warm ? warmTotal / warm : 0;
    // The test on cold leaves the ratio out when the first banner failed with -1. A warm mean of
    // 80 ms against a cold 400 ms gives 0.2.
    if (cold > 0 && warm) state.counters["ratio_warm_to_cold"] = (warmTotal / warm) / cold;
}
BENCHMARK(BM_BannerShowToShowPopup)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwentyBannersReleased(benchmark::State& state) {
    QString whyNot;
    if (!test::XvfbDisplay::start(&whyNot)) {
        state.SkipWithError(qPrintable(whyNot));
        return;
    }
    test::qtApp();
    static Bench bench;
    for (auto _ : state) {
        long residentAfterFive = 0;
        int renderersAfterFive = 0;
        for (int i = 1; i <= 20; ++i) {
            bench.showOnce();
            if (i == 5) {
                // The condition is never true, so this handles events for a full second, which
                // gives closed renderers time to exit before the baseline is read.
                test::processEventsUntil([] { return false; }, 1000);
                residentAfterFive = residentKiB();
                renderersAfterFive = rendererProcesses();
            }
        }
        // The same pause as before the baseline, so that both readings are taken in a like state.
        test::processEventsUntil([] { return false; }, 1000);
        state.counters["rss_after_5_kib"] = residentAfterFive;
        state.counters["rss_after_20_kib"] = residentKiB();
        state.counters["renderers_after_5"] = renderersAfterFive;
        state.counters["renderers_after_20"] = rendererProcesses();
        state.counters["renderers_while_shown"] = bench.renderersWhileShown;
        // Values near 1 mean that memory stayed level: 300000 KiB after five and 306000 KiB after
        // twenty give 1.02.
        state.counters["ratio_rss_20_to_5"] = double(residentKiB()) / residentAfterFive;
    }
}
// A single iteration, because a second would overwrite the counters and take its baseline after 25
// banners instead of five.
BENCHMARK(BM_TwentyBannersReleased)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
