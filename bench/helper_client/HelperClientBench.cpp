// The helper client's costs against the real helper: the version round trip through HelperTool (status()),
// against the same request on a bare ipc connection; and the time from the helper's exit to the next answered
// call, which the application pays after every tunnel stop.
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <thread>

#include "connection/HelperTool.h"
#include "ipc/HelperConnection.h"
#include "platform/RunLoop.h"
#include "support/BackgroundProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RunningHelper {
    hv::test::TempDir dir;
    std::unique_ptr<hv::test::BackgroundProcess> process;

    fs::path socket() const { return dir / "helper.sock"; }
    void start() {
        fs::remove(socket());
        process = std::make_unique<hv::test::BackgroundProcess>(std::vector<std::string>{
            HV_HELPER_EXE, "--socket", socket().string(), "--client",
            fs::read_symlink("/proc/self/exe").string(), "--state", (dir / "state/defaults.json").string(),
            "--resolv-conf", (dir / "resolv.conf").string()});
        while (!fs::exists(socket())) std::this_thread::sleep_for(1ms);
    }
    hv::connection::HelperTool::Options options(hv::RunLoop& loop) {
        fs::create_directories(dir / "bundle");
        if (!fs::exists(dir / "bundle" / hv::connection::HelperTool::label)) {
            fs::copy_file(HV_HELPER_EXE, dir / "bundle" / hv::connection::HelperTool::label);
        }
        return {.socketPath = socket(), .bundleDirectory = dir / "bundle", .queue = &loop};
    }
};

bool status(hv::connection::HelperTool& tool) {
    std::promise<bool> answer;
    tool.status([&](bool current) { answer.set_value(current); });
    return answer.get_future().get();
}

void BM_StatusRoundTrip(benchmark::State& state) {
    if (::geteuid() != 0) return state.SkipWithError("needs root");
    RunningHelper helper;
    helper.start();
    hv::RunLoop loop;
    hv::connection::HelperTool tool(helper.options(loop));
    if (!status(tool)) return state.SkipWithError("the helper is not current");
    for (auto _ : state) {
        if (!status(tool)) state.SkipWithError("no answer");
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: getVersionWithCompletion: on a bare connection, no bundle file read, no proxy.
void BM_BareVersionRequestBaseline(benchmark::State& state) {
    if (::geteuid() != 0) return state.SkipWithError("needs root");
    RunningHelper helper;
    helper.start();
    auto connected = hv::ipc::HelperConnection::connect(helper.socket(), nullptr);
    auto& connection = *std::get<0>(connected);
    for (auto _ : state) {
        std::promise<std::optional<std::string>> version;
        connection.getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
        benchmark::DoNotOptimize(version.get_future().get());
    }
}
BENCHMARK(BM_BareVersionRequestBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the helper's exit (a new one started at once, as socket activation does) to the next answered status.
void BM_ReconnectAfterHelperExit(benchmark::State& state) {
    if (::geteuid() != 0) return state.SkipWithError("needs root");
    RunningHelper helper;
    helper.start();
    hv::RunLoop loop;
    hv::connection::HelperTool tool(helper.options(loop));
    status(tool);
    for (auto _ : state) {
        state.PauseTiming();
        const pid_t pid = helper.process->pid();
        state.ResumeTiming();
        ::kill(pid, SIGKILL);
        helper.process->stop();
        helper.start();
        // The dropped connection is cleared on the main queue; calls fail until then.
        while (!status(tool)) loop.runFor(1ms);
    }
}
BENCHMARK(BM_ReconnectAfterHelperExit)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
