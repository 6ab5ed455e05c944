// The detached window's country list as a user types into its search field, 2,000 rows (the user's dedicated
// IPs pinned above the countries): each keystroke filters, sorts and reloads the table and paints what it
// shows, against the 16 ms of one frame. And the rate-limit countdown over 60 s of real time: how far its
// once-a-second ticks fall behind the second they belong to, and how late it hides after the limit's end.
#include <benchmark/benchmark.h>

#include <time.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/core/Date.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"
#include "ui/locations/CountrySelectionViewController.h"
#include "ui/locations/LocationFakes.h"
#include "ui/locations/RateLimitedlView.h"

namespace {

using namespace hv;

const char* const kCodes[] = {"DE", "FR", "GB", "US", "SE", "NL", "JP", "BR", "CA", "AU",
                              "IT", "ES", "AT", "CH", "NO", "DK", "PL", "SG", "IN", "ZA"};

double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class PaintCounter : public QObject {
  public:
    explicit PaintCounter(int& paints) : paints_(paints) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints_;
        return false;
    }

  private:
    int& paints_;
};

// Runs the event loop until it has nothing left to do now.
void settle() {
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents)) return;
    }
}

void BM_SearchKeystrokeOver2000Rows(benchmark::State& state) {
    test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    NotificationCenter center;
    Settings settings(defaults, center, Clock::system());
    api::Caches caches(std::nullopt);
    CacheLocationResolver resolver(
        caches, [&]() -> const DedicatedIPList& { return settings.dedicatedIPs().dedicatedIPs(); });
    test::ScriptedLocationListHandler handler;
    ui::LocationScreenContext context;
    context.handler = &handler;
    context.settings = &settings;
    context.center = &center;
    context.locations = &resolver;

    ui::CountrySelectionViewController list(ui::CountrySelectionViewController::Kind::countries, context);
    list.resize(760, 540);
    list.show();
    api::CountryList countries;
    for (int i = 0; i < 2000; ++i) {
        auto country = test::country(kCodes[i % 20]);
        country->currentUsers = (i * 37) % 100;
        country->maxUsers = 100;
        country->citiesCount = 1 + i % 3;
        countries.push_back(country);
    }
    // The list as a user sees it before the first key: shown, painted, its images loaded.
    if (!QTest::qWaitForWindowExposed(&list)) state.SkipWithError("the list was never shown");
    handler.countries.back()(countries);
    settle();

    // Every paint of the table's rows: a keystroke that paints nothing measured too little.
    int paints = 0;
    PaintCounter counter(paints);
    list.tableView()->viewport()->installEventFilter(&counter);

    auto* field = list.navigatioBar()->searchField();
    const QString typed = QStringLiteral("united kingdom");
    int next = 1;
    std::vector<double> wall, cpu;
    std::vector<int> lengths;
    for (auto _ : state) {
        // Typing the text, then deleting it again: each step is one keystroke.
        const int length = next <= typed.size() ? next : 2 * typed.size() - next;
        next = (next + 1) % (2 * typed.size());
        const int paintsBefore = paints;
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        field->setText(typed.left(length));
        // What follows the keystroke until the window shows it: the view's deferred layout, the paint of
        // everything that changed and its flush, as the event loop does before the next key.
        settle();
        cpu.push_back(threadCpuMs() - cpuStart);
        wall.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        lengths.push_back(length);
        if (paints == paintsBefore) state.SkipWithError("a keystroke painted no rows");
        benchmark::DoNotOptimize(list.tableItems().size());
    }
    if (cpu.empty()) return;
    const auto worstCpu = std::max_element(cpu.begin(), cpu.end());
    state.counters["rows"] = static_cast<double>(countries.size());
    state.counters["medianMs"] = median(wall);
    state.counters["worstMs"] = *std::max_element(wall.begin(), wall.end());
    // The keystrokes' own work, without the time other processes took the CPU: below 1 is within one
    // frame of 16 ms.
    state.counters["medianCpuMs"] = median(cpu);
    state.counters["worstCpuMs"] = *worstCpu;
    state.counters["worstCpuTextLength"] = lengths[static_cast<std::size_t>(worstCpu - cpu.begin())];
    state.counters["ratioWorstCpuToFrame"] = *worstCpu / 16.0;
}
BENCHMARK(BM_SearchKeystrokeOver2000Rows)->Unit(benchmark::kMillisecond);

// One run of 60 s of real time: the view reads the limit once at its start and once per tick.
void BM_CountdownDriftOver60Seconds(benchmark::State& state) {
    using Steady = std::chrono::steady_clock;
    for (auto _ : state) {
        const api::Date end = api::dateNow(Clock::system()) + std::chrono::duration<double>(60.5);
        std::vector<Steady::time_point> reads;
        ui::RateLimitedlView view(
            [&](api::Endpoint) -> std::optional<api::Date> {
                reads.push_back(Steady::now());
                if (api::dateNow(Clock::system()) >= end) return std::nullopt;
                return end;
            },
            Clock::system());
        QEventLoop loop;
        Steady::time_point hidden;
        view.startCountdown(api::Endpoint::servers, [&](bool) {
            hidden = Steady::now();
            loop.quit();
        });
        QTimer::singleShot(std::chrono::seconds(70), &loop, &QEventLoop::quit);
        loop.exec();

        // reads[0] is the start's, reads[1] its at-once tick; reads[1 + k] belongs to second k.
        double drift = 0;
        for (std::size_t k = 1; k + 1 < reads.size(); ++k) {
            const auto due = reads[1] + std::chrono::seconds(static_cast<long>(k - 1));
            drift = std::max(drift, std::abs(std::chrono::duration<double>(reads[k] - due).count()));
        }
        const double lateHide =
            std::chrono::duration<double>(hidden - (reads[0] + std::chrono::milliseconds(60500))).count();
        state.counters["ticks"] = static_cast<double>(reads.size() - 1);
        state.counters["worstDriftS"] = drift;
        state.counters["hideAfterEndS"] = lateHide;
    }
}
BENCHMARK(BM_CountdownDriftOver60Seconds)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    hv::QtMainQueue queue;
    hv::MainQueue::install(&queue);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
