// Helper costs that bound every later sequence: starting the helper up to its first reply, and one system
// command (spawn, collect output, wait), each against a bare baseline measured in the same run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <thread>

#include "helper/Command.h"
#include "ipc/HelperConnection.h"
#include "support/BackgroundProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Cold start: process start, socket set-up, accept with the client check, version query answered.
void BM_HelperColdStartToFirstReply(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
        hv::test::TempDir dir;
        const fs::path socket = dir / "helper.sock";
        hv::test::BackgroundProcess helper({HV_HELPER_EXE, "--socket", socket.string(), "--client", self,
                                            "--state", (dir / "defaults.json").string(), "--resolv-conf",
                                            (dir / "resolv.conf").string()});
        std::unique_ptr<hv::ipc::HelperConnection> connection;
        while (!connection) {
            auto connected = hv::ipc::HelperConnection::connect(socket, nullptr);
            if (auto* made = std::get_if<0>(&connected)) connection = std::move(*made);
        }
        std::promise<std::optional<std::string>> version;
        connection->getVersionWithCompletion([&](std::optional<std::string> v) { version.set_value(v); });
        if (version.get_future().get() != "29") state.SkipWithError("no version reply");
        state.PauseTiming();
        connection.reset();
        helper.stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HelperColdStartToFirstReply)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_CommandRoundTrip(benchmark::State& state) {
    const hv::helper::Command command("/usr/bin/true", {});
    for (auto _ : state) benchmark::DoNotOptimize(command.run());
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: posix_spawn + waitpid with no pipes, no time-out and no output.
void BM_BarePosixSpawnBaseline(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("/usr/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
        int status;
        ::waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_BarePosixSpawnBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CommandRoundTripIpRouteShow(benchmark::State& state) {
    const hv::helper::Command command("/usr/sbin/ip", {"-4", "route", "show", "default"});
    for (auto _ : state) benchmark::DoNotOptimize(command.run());
}
BENCHMARK(BM_CommandRoundTripIpRouteShow)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
