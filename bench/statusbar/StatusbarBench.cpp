// Popover latency: from the panel's Activate call on the tray item to the popover's first paint, on a
// private X server with our StatusNotifierWatcher (aim: under 100 ms). The popover's main screen is the
// application's own.
#include <benchmark/benchmark.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <cstdio>
#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "ui/main/MainScreens.h"
#include "ui/statusbar/Statusbar.h"
#include "ui/statusbar/TrayHarness.h"

namespace {

using namespace hv;

// Times the way from an Activate call on the tray item to the popover's first paint event.
// FirstPaint is an event filter on the popover that sets a flag, and the benchmark runs the event
// loop until that flag is up. The tray harness has to run before the status bar is built, and the
// item must have registered before the first call. Each iteration ends with the popover closed
// again.
struct FirstPaint : QObject {
    bool painted = false;
    // A filter sees the event before the popover does, and returning false lets the popover go on
    // and paint.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void BM_PopoverFromActivateToFirstPaint(benchmark::State& state) {
    QString whyNot;
    // Comes before the Qt application, which chooses its platform when it is created.
    if (!test::TrayHarness::start(&whyNot)) {
        state.SkipWithError(qPrintable(whyNot));
        return;
    }
    test::qtApp();
    test::TempDir dir;
    UserDefaults defaults(dir / "preferences.json");
    NotificationCenter notifications;
    ui::ScreenContext context;
    ui::Statusbar::Options options;
    options.makeMainContainer = [&](QWidget* parent) { return ui::makeMainContainer(context, parent); };
    options.defaults = &defaults;
    options.notifications = &notifications;
    options.button = ui::Statusbar::ButtonKind::tray;
    // The options carry raw pointers to defaults and notifications, which are declared earlier and
    // so outlive the bar.
    auto bar = std::make_unique<ui::Statusbar>(std::move(options));
    bar->setCanShowPopover(true);
    const QString service = test::TrayHarness::waitForItem(0);
    if (service.isEmpty()) {
        state.SkipWithError("the item did not register");
        return;
    }
    QCursor::setPos(QPoint(900, 12));
    FirstPaint paint;
    bar->mainPopover().installEventFilter(&paint);
    for (auto _ : state) {
        paint.painted = false;
        QElapsedTimer clock;
        clock.start();
        test::TrayHarness::callItem(service, "Activate", {900, 12});
        if (!test::processEventsUntil([&] { return paint.painted; }, 3000)) {
            state.SkipWithError("the popover was not painted");
            break;
        }
        // The library wants seconds: 25,000,000 ns becomes 0.025 and is shown as 25 ms.
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        bar->mainPopover().closePopover();
        // The time is already recorded, so closing costs nothing in the figure. The wait lets the
        // next Activate find a hidden popover.
        test::processEventsUntil([&] { return !bar->mainPopover().isVisible(); }, 1000);
    }
}
BENCHMARK(BM_PopoverFromActivateToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
