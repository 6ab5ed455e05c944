// The popover's screen router under bursts of "UI.updateNecesaey" (screens made per burst of 100 posts, with
// no change, and with one change that matters in the middle), and the cost of one refresh of the
// connected-location panel. Runs offscreen against the real shell and manager, the API on the service
// emulator.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "ui/main/MainContainerViewController.h"
#include "ui/main/MainCurrentLocationView.h"
#include "ui/main/MainFixture.h"

namespace {

using namespace hv;
using namespace hv::ui;

struct Environment : ui::test::MainFixture {
    void TestBody() override {}
    using MainFixture::center_;
    using MainFixture::context_;
    using MainFixture::delegate_;
    using MainFixture::made_;
    using MainFixture::settle;
    using MainFixture::signIn;
};

Environment& environment() {
    static Environment* env = [] {
        auto* created = new Environment;
        created->signIn();
        return created;
    }();
    return *env;
}

int screensMade(Environment& env) {
    int total = 0;
    for (const auto& [key, count] : env.made_) total += count;
    return total;
}

// 100 posts, nothing changes in between: the main screen stays, nothing is made.
void BM_RouterBurstWithoutChange(benchmark::State& state) {
    auto& env = environment();
    MainContainerViewController router(env.context_);
    router.show();
    env.settle();
    QWidget* main = router.shownViewController();
    int madeBefore = screensMade(env);
    int mainReplaced = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) env.center_.post(::hv::UI::updateNecesaey);
        hv::test::processEventsUntil([] { return false; }, 0);
        QCoreApplication::processEvents();
        mainReplaced += router.shownViewController() != main;
    }
    state.counters["screens_per_burst"] =
        benchmark::Counter(screensMade(env) - madeBefore + mainReplaced, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RouterBurstWithoutChange)->Unit(benchmark::kMicrosecond);

// 100 posts with the connection issue raised after the 50th: one screen is made per burst (the issue
// screen), and the issue is cleared again between bursts.
void BM_RouterBurstWithOneChange(benchmark::State& state) {
    auto& env = environment();
    MainContainerViewController router(env.context_);
    router.show();
    env.settle();
    const int madeBefore = screensMade(env);
    int mainScreensMade = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            if (i == 50) env.delegate_->setHasConnectionIssue(true);
            env.center_.post(::hv::UI::updateNecesaey);
        }
        QCoreApplication::processEvents();
        state.PauseTiming();
        QWidget* before = router.shownViewController();
        env.delegate_->setHasConnectionIssue(false);
        QCoreApplication::processEvents();
        mainScreensMade += router.shownViewController() != before;
        state.ResumeTiming();
    }
    state.counters["issue_screens_per_burst"] =
        benchmark::Counter(screensMade(env) - madeBefore, benchmark::Counter::kAvgIterations);
    state.counters["main_screens_between"] =
        benchmark::Counter(mainScreensMade, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RouterBurstWithOneChange)->Unit(benchmark::kMicrosecond);

class StaticCounters : public connection::InterfaceCounters {
  public:
    BandwidthUsage read(std::string_view) override {
        reads += 1;
        return BandwidthUsage(reads * 2500000000ull, reads * 1000000ull);
    }
    std::uint64_t reads = 0;
};

void BM_PanelRefresh(benchmark::State& state) {
    auto& env = environment();
    auto monitor = connection::BandwidthMonitor::create(
        {nullptr, &env.center_, nullptr, std::make_shared<StaticCounters>()});
    MainCurrentLocationView panel(env.context_);
    panel.setBandwidthMonitor(monitor);
    panel.resize(320, 220);
    panel.show();
    for (auto _ : state) panel.updateStatistics();
}
BENCHMARK(BM_PanelRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    hv::test::qtApp();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);
}
