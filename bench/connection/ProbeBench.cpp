// Probes at scale on one main loop: 50 candidates with an IKEv2 and an OpenVPN probe each against loopback
// responders (main-thread CPU time per event, sockets open at the peak), and the accuracy of the deadline.
#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>

#include "connection/Ikev2Ping.h"
#include "connection/OpenVpnTcpPing.h"
#include "connection/probes/Responders.h"
#include "platform/RunLoop.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;

double threadCpuMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

void BM_FiftyCandidatesTwoProbesEach(benchmark::State& state) {
    constexpr int candidates = 50;
    RunLoop loop;
    MainQueue::install(&loop);
    double cpuPerEvent = 0;
    int socketsAtPeak = 0;
    for (auto _ : state) {
        test::UdpResponder udp(20ms);
        test::TcpResponder tcp(20ms);
        std::vector<std::shared_ptr<VpnProtocolPing>> probes;
        int reported = 0;
        const auto count = [&](std::optional<double>, std::optional<PingError>) { ++reported; };
        const int before = openSockets();
        const double cpuStart = threadCpuMicroseconds();
        for (int i = 0; i < candidates; ++i) {
            auto ikev2 = std::make_shared<Ikev2Ping>();
            ikev2->setOnCompletion(count);
            ikev2->send("127.0.0.1", udp.port(), 3.1);
            auto openvpn = std::make_shared<OpenVpnTcpPing>();
            openvpn->send("127.0.0.1", tcp.port(), 3.1, count);
            probes.push_back(ikev2);
            probes.push_back(openvpn);
        }
        loop.runUntil([&] { return reported == 2 * candidates; }, 10s);
        const double cpu = threadCpuMicroseconds() - cpuStart;
        // Events on the main thread: each probe's send, its "sent" report and its reply.
        cpuPerEvent = cpu / (3.0 * 2 * candidates);
        // Every probe's socket is still open (TCP stays connected after a reply until the probe goes); the
        // responder's accepted ends are not counted.
        socketsAtPeak = openSockets() - before - tcp.received();
        if (reported != 2 * candidates) state.SkipWithError("not every probe reported");
        probes.clear();
    }
    MainQueue::install(nullptr);
    state.counters["main_cpu_us_per_event"] = cpuPerEvent;
    state.counters["probe_sockets_at_peak"] = socketsAtPeak;
}
BENCHMARK(BM_FiftyCandidatesTwoProbesEach)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 50 probes to a silent responder with a 0.5 s time-out: how far each report lies from send + 1.0 s.
void BM_DeadlineAccuracy(benchmark::State& state) {
    RunLoop loop;
    MainQueue::install(&loop);
    double meanError = 0;
    double maxError = 0;
    for (auto _ : state) {
        test::UdpResponder silent(std::nullopt);
        std::vector<std::shared_ptr<VpnProtocolPing>> probes;
        std::vector<double> errors;
        for (int i = 0; i < 50; ++i) {
            auto probe = std::make_shared<Ikev2Ping>();
            const auto sent = std::chrono::steady_clock::now();
            probe->setOnCompletion([&errors, sent](std::optional<double>, std::optional<PingError>) {
                const auto late = std::chrono::steady_clock::now() - sent - 1000ms;
                errors.push_back(std::abs(std::chrono::duration<double, std::milli>(late).count()));
            });
            probe->send("127.0.0.1", silent.port(), 0.5);
            probes.push_back(probe);
        }
        loop.runUntil([&] { return errors.size() == probes.size(); }, 5s);
        double sum = 0;
        for (const double e : errors) {
            sum += e;
            maxError = std::max(maxError, e);
        }
        meanError = errors.empty() ? 0 : sum / errors.size();
    }
    MainQueue::install(nullptr);
    state.counters["deadline_error_mean_ms"] = meanError;
    state.counters["deadline_error_max_ms"] = maxError;
}
BENCHMARK(BM_DeadlineAccuracy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace hv::connection

BENCHMARK_MAIN();
