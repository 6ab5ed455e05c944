// How late the GUI thread's event loop runs while the diagnostics are collected: with the collection on a
// worker thread (as the window does it) and, for comparison, on the GUI thread itself. Runs the tools in a
// network namespace whose only route leads to a link where nothing answers, so dig and curl hit their
// time-out as on a dead network.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>

#include "foundation/Settings.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "ui/feedback/Feedback.h"

namespace {

using namespace hv;

void BM_GuiLatencyWhileCollecting(benchmark::State& state) {
    if (::geteuid() != 0) return state.SkipWithError("needs root for network namespaces");
    test::qtApp();
    test::NetnsFixture netns;
    const std::string ns = netns.addNamespace("fbgui");
    netns.linkToNothing({ns, "198.51.100.2/24", ""});
    netns.check(ns, {"ip", "route", "add", "default", "via", "198.51.100.1"});
    // The GUI thread (and the worker it starts) run the tools inside the namespace.
    const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const int ownFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ::setns(nsFd, CLONE_NEWNET);

    QtMainQueue queue;
    MainQueue::install(&queue);
    test::TempDir dir;
    UserDefaults defaults(dir / "preferences.json");
    NotificationCenter center;
    Settings settings(defaults, center, Clock::system());
    const bool onGuiThread = state.range(0) == 1;
    double worstMs = 0, collectionMs = 0;
    for (auto _ : state) {
        auto feedback = std::make_shared<ui::Feedback>(settings, nullptr);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worstMs = std::max(worstMs, static_cast<double>(now - last - 5));
            last = now;
        });
        tick.start();
        bool done = false;
        if (onGuiThread) {
            QTimer::singleShot(20, [&] {
                feedback->collectDebugData();
                done = true;
            });
        } else {
            feedback->collectDebugDataInBackground([&] { done = true; });
        }
        test::processEventsUntil([&] { return done; }, 30000);
        collectionMs = static_cast<double>(clock.elapsed());
        // Lets the tick that a blocked loop owes arrive.
        test::processEventsUntil([] { return false; }, 50);
    }
    state.counters["worst_event_loop_delay_ms"] = worstMs;
    state.counters["collection_ms"] = collectionMs;
    MainQueue::install(nullptr);
    ::setns(ownFd, CLONE_NEWNET);
    ::close(nsFd);
    ::close(ownFd);
}
BENCHMARK(BM_GuiLatencyWhileCollecting)
    ->ArgName("on_gui_thread")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
