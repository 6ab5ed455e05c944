// CPU share of the connecting ring and the spinner while they animate at the display rate, on the offscreen
// platform and on a real X server (Xvfb), and the memory of a long connecting loop. Each measurement runs in
// a child process of this binary, because a process has one Qt platform.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "support/qt/Screenshot.h"
#include "ui/controls/ActivitySpinner.h"
#include "ui/controls/ConnectionSwitch.h"

namespace {

// Measures the CPU share, frame rate and memory of an animated control, with one executable in two
// roles. As the parent it runs the benchmarks, and each of them starts the executable again with
// --measure and reads one line from a pipe. As the child it builds a single control, lets it
// animate for the given time and prints that line. The line holds either four numbers or the word
// skip with a reason, so the printing and the parsing must change together.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The statm figures are in pages. With 4096-byte pages, 25,000 resident pages give 25,000 * 4
    // = 100,000 kB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpuSeconds() {
    timespec ts{};
    // This clock adds up the CPU time of all threads of the process, not just the one that calls
    // it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct PaintCounter : QObject {
    int frames = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++frames;
        return false;
    }
};

// Child: animates one control for `seconds` and prints "cpu frames rss60 rssEnd".
int measure(const std::string& what, const std::string& platform, int seconds) {
    if (platform == "xcb") {
        QString whyNot;
        // A display that can't start is no crash: the child prints the reason, exits with 0, and
        // the parent reports the benchmark as skipped.
        if (!hv::test::XvfbDisplay::start(&whyNot)) {
            std::printf("skip %s\n", qPrintable(whyNot));
            return 0;
        }
    } else {
        // Overwrites a value inherited from the environment, and does so before QApplication reads
        // it.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // QApplication keeps references to argc and argv, so both must live as long as app does.
    int argc = 1;
    char name[] = "bench_ui";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QWidget* control;
    if (what == "spinner") {
        auto* spinner = new hv::ui::ActivitySpinner(&window, QSize(40, 40));
        spinner->startAnimation();
        control = spinner;
    } else {
        auto* ring = new hv::ui::ConnectionSwitch(&window, QSize(150, 150));
        ring->setButtonState(hv::ui::ConnectionButtonState::activity);
        control = ring;
    }
    // Pins the size given to the constructor, so that the layout can't stretch the control and
    // change how much is painted.
    control->setFixedSize(control->size());
    column->addWidget(control);
    PaintCounter counter;
    control->installEventFilter(&counter);
    window.show();
    long rss60 = 0;
    // Runs of 60 s or less leave rss60 at 0, which the memory benchmark takes as a failed
    // measurement.
    if (seconds > 60) QTimer::singleShot(60'000, [&] { rss60 = residentKb(); });
    // The first half second is left out, so that building and first showing the window don't
    // count. The frame counter restarts at the same moment as the two clocks.
    QTimer::singleShot(500, [&] {
        counter.frames = 0;
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        // cpu0 and wall0 are copied because the outer callback has returned by the time this one
        // runs. The rest is captured by reference and lives until app.exec() returns.
        QTimer::singleShot(seconds * 1000, [&, cpu0, wall0] {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            // The first number is CPU time over wall time: 0.25 s of CPU in 5 s gives 0.05.
            // Several busy threads can push it above 1.
            std::printf("%f %d %ld %ld\n", (cpuSeconds() - cpu0) / wall, counter.frames, rss60, residentKb());
            QCoreApplication::quit();
        });
    });
    return app.exec();
}

// Path of this executable for runChild; main sets it before the benchmarks run.
std::string self;

struct Result {
    // Starts as true, so a child that can't be started, prints nothing or prints a malformed line
    // counts as skipped. Only four parsed numbers clear it.
    bool skipped = true;
    std::string reason;
    double cpuShare = 0;
    int frames = 0;
    long rss60 = 0, rssEnd = 0;
};

Result runChild(const std::string& what, const std::string& platform, int seconds) {
    const std::string command = self + " --measure " + what + " " + platform + " " + std::to_string(seconds);
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char line[256] = {};
    // Blocks for the child's whole run, since its only line comes at the end.
    if (std::fgets(line, sizeof line, pipe)) {
        if (std::string(line).rfind("skip", 0) == 0) {
            result.reason = line;
        } else if (std::sscanf(line, "%lf %d %ld %ld", &result.cpuShare, &result.frames, &result.rss60,
                               &result.rssEnd) == 4) {
            result.skipped = false;
        }
    }
    pclose(pipe);
    return result;
}

void animationCpu(benchmark::State& state, const std::string& what, const std::string& platform) {
    constexpr int seconds = 5;
    for (auto _ : state) {
        const Result r = runChild(what, platform, seconds);
        if (r.skipped) {
            state.SkipWithError(r.reason.empty() ? "measurement failed" : r.reason.c_str());
            return;
        }
        // Records the nominal 5 s, not the time the child took to start and stop. The useful
        // results are the counters: 300 frames over 5 s are shown as 60.
        state.SetIterationTime(seconds);
        state.counters["ratio_cpu_share"] = r.cpuShare;
        state.counters["frames_per_s"] = double(r.frames) / seconds;
    }
}

void BM_RingLoopCpu_Offscreen(benchmark::State& s) {
    animationCpu(s, "ring", "offscreen");
}
void BM_RingLoopCpu_Xvfb(benchmark::State& s) {
    animationCpu(s, "ring", "xcb");
}
void BM_SpinnerCpu_Offscreen(benchmark::State& s) {
    animationCpu(s, "spinner", "offscreen");
}
void BM_SpinnerCpu_Xvfb(benchmark::State& s) {
    animationCpu(s, "spinner", "xcb");
}

// Memory after a long connecting loop against after its first minute (HV_UI_SOAK_SECONDS, default 600).
void BM_RingLoopMemorySoak(benchmark::State& state) {
    const char* env = std::getenv("HV_UI_SOAK_SECONDS");
    // The child takes its one-minute sample only in runs longer than 60 s, so a smaller setting is
    // raised: 30 becomes 61, and so does text that atoi reads as 0.
    const int seconds = env ? std::max(61, std::atoi(env)) : 600;
    for (auto _ : state) {
        const Result r = runChild("ring", "offscreen", seconds);
        if (r.skipped || r.rss60 == 0) {
            state.SkipWithError("measurement failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["rss_after_1min_kb"] = double(r.rss60);
        state.counters["rss_at_end_kb"] = double(r.rssEnd);
        // A value near 1 means no growth after the first minute: 52,000 kB against 50,000 kB gives
        // 1.04.
        state.counters["ratio_rss_end_vs_1min"] = double(r.rssEnd) / double(r.rss60);
    }
}

}  // namespace

BENCHMARK(BM_RingLoopCpu_Offscreen)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RingLoopCpu_Xvfb)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SpinnerCpu_Offscreen)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SpinnerCpu_Xvfb)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RingLoopMemorySoak)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, since --measure is not one of its
    // flags. The five are the program name, the flag, the control, the platform and the seconds.
    if (argc == 5 && std::string(argv[1]) == "--measure")
        return measure(argv[2], argv[3], std::atoi(argv[4]));
    // Uses the parent's own pid, because popen runs the command through a shell, where /proc/self
    // would mean another process.
    self = "/proc/" + std::to_string(getpid()) + "/exe";
    char resolved[4096] = {};
    // readlink writes no terminating zero. The zeroed buffer and the size reduced by one provide
    // it.
    if (readlink("/proc/self/exe", resolved, sizeof resolved - 1) > 0) self = resolved;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
