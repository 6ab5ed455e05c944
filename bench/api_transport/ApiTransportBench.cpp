// Status calls over TLS with keep-alive against the service emulator, as a ratio to curl fetching the same
// URL with the same request headers in a loop (one curl process, one kept-alive connection) in the same run,
// without logging and with the application's logging set-up; and 50 requests at once. Throughput is over
// whole loops (for curl: the sum of its own times of the transfers); latency is the median of single
// requests (for curl: its own time of each transfer); CPU is what this process (with the emulator, in both
// runs) and curl used. Above 1 means faster than curl for the throughput, below 1 means faster or cheaper
// for the latency and the CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include <sys/resource.h>
#include <sstream>

#include "api/core/ApiUrl.h"
#include "api/core/RequestPipeline.h"
#include "api/model/calls/AccountCalls.h"
#include "emulator/SelfSignedCertificate.h"
#include "emulator/ServiceEmulator.h"
#include "log/OrvoLogger.h"
#include "platform/RunLoop.h"

namespace {

using namespace hv;
using namespace hv::api;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 300;
// Requests per turn of ours and curl's. Short turns follow the machine's load more closely, but each costs a
// curl process start whose time is subtracted, and on a loaded machine that time varies a lot.
constexpr int kBlock = 100;

struct Setup {
    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hv-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        emulator::EmulatorOptions options;
        options.consumerKey = "bench-key";
        options.consumerSecret = "bench-secret";
        emulator::writeSelfSignedCertificate(folder, options.certificatePath, options.keyPath);
        certificate = options.certificatePath;
        emu = std::make_unique<emulator::ServiceEmulator>(options);
        emu->start();
        MainQueue::install(&loop);
        HttpSessionConfiguration config;
        config.caBundlePath = certificate;
        // Room for a run under an instruction counter, where the first handshake takes seconds.
        config.requestTimeout = config.resourceTimeout = std::chrono::seconds(60);
        config.responseQueue = &loop;
        apiUrl = std::make_shared<ApiUrl>(std::make_shared<ApiV1Info>(emu->hostAndPort()),
                                          std::make_shared<DIPApiInfo>("", ""));
        pipeline = std::make_unique<RequestPipeline>(OAuthConsumer{"bench-key", "bench-secret"}, apiUrl,
                                                     std::make_shared<HttpSession>(config));
    }
    ~Setup() {
        pipeline.reset();
        emu.reset();
        MainQueue::install(nullptr);
        std::filesystem::remove_all(folder);
    }

    // One status call through the pipeline; returns its latency in ms, or -1 when it failed.
    double statusCall() {
        bool done = false, ok = false;
        const auto start = Clock::now();
        pipeline->send(
            std::make_shared<StatusCallV1>(1, apiUrl->api()->baseUrl(), [&](auto status, ApiResult) {
                ok = status.has_value();
                done = true;
            }));
        loop.runUntil([&] { return done; }, std::chrono::seconds(10));
        return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
    }

    std::string folder, certificate;
    RunLoop loop;
    std::unique_ptr<emulator::ServiceEmulator> emu;
    std::shared_ptr<ApiUrl> apiUrl;
    std::unique_ptr<RequestPipeline> pipeline;
};

// CPU seconds used so far by the calling thread alone: the requests' own work, without the emulator's.
double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds used so far by this process (the emulator serving both sides, and our client) or by its
// waited-for children (curl).
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Every header of `request` as a curl option, and curl's own defaults that we do not send switched off.
std::string sameHeaders(const emulator::RecordedRequest& request) {
    std::string options = " -H 'User-Agent:' -H 'Accept:'";
    for (const auto& [name, value] : request.headers) {
        if (name == "Host") continue;  // curl sends the same one itself
        options += " -H '" + name + ": " + value + "'";
    }
    return options;
}

// Logging off (no destination), or set up as the application does by default: the memory log from debug up
// and the daily files with every level.
void StatusCallsVersusCurl(benchmark::State& state) {
    Setup s;
    std::string logFolder;
    std::unique_ptr<hv::log::OrvoLogger> logger;
    if (state.range(0) != 0) {
        logFolder = s.folder + "/logs";
        logger = std::make_unique<hv::log::OrvoLogger>(logFolder);
        logger->setup(true, hv::log::LogLevel::debug);
    }
    for (auto _ : state) {
        s.emu->clearRequests();
        s.statusCall();  // connection and TLS session set up outside the timing
        const auto sent = s.emu->requests();
        if (sent.size() != 1) {
            state.SkipWithError("the warm-up call failed");
            break;
        }
        const emulator::RecordedRequest ourRequest = sent.front();
        const std::string url = "https://" + s.emu->hostAndPort() + ourRequest.target;
        const std::string curl =
            "curl -s --cacert " + s.certificate + sameHeaders(ourRequest) + " -w '%{time_total}\\n'";
        // One curl process fetching the URL `count` times on one connection: (CPU s, transfer ms).
        auto runCurl = [&](int count) {
            std::string command = curl;
            for (int i = 0; i < count; ++i) command += " -o /dev/null '" + url + "'";
            const double cpuStart = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
            FILE* pipe = ::popen(command.c_str(), "r");
            std::vector<double> transfers;
            char line[64];
            while (pipe && std::fgets(line, sizeof line, pipe)) transfers.push_back(std::atof(line) * 1000);
            if (pipe) ::pclose(pipe);
            const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
            return std::make_pair(cpu, transfers);
        };

        // Blocks of ours and curl's in turn, so that a change of the machine's load hits both. curl's time
        // is that of its transfers after the first (its own measure, which leaves out its process start and
        // handshake, as ours had them before the timing, and its work between two transfers). Its CPU is a
        // run of kBlock + 1 transfers less a run of one, the median of three: a process start varies a lot
        // on a loaded machine.
        std::vector<double> ours, theirs;
        double oursSeconds = 0, oursCpu = 0, callerCpu = 0, curlSeconds = 0, curlCpu = 0;
        bool sameRequest = true;
        for (int block = 0; block < kRequests / kBlock; ++block) {
            const double cpuStart = cpuSeconds(RUSAGE_SELF);
            const double callerStart = threadCpuSeconds();
            const auto start = Clock::now();
            for (int i = 0; i < kBlock; ++i) ours.push_back(s.statusCall());
            oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            callerCpu += threadCpuSeconds() - callerStart;
            oursCpu += cpuSeconds(RUSAGE_SELF) - cpuStart;

            s.emu->clearRequests();
            auto [cpu, transfers] = runCurl(kBlock + 1);
            const auto curlSent = s.emu->requests();
            sameRequest = sameRequest && !curlSent.empty() &&
                          curlSent.front().headers == ourRequest.headers &&
                          curlSent.front().target == ourRequest.target;
            std::vector<double> cpuOne;
            for (int run = 0; run < 3; ++run) cpuOne.push_back(runCurl(1).first);
            curlCpu += cpu - median(cpuOne);
            if (transfers.empty()) continue;
            theirs.insert(theirs.end(), transfers.begin() + 1, transfers.end());
            for (auto t = transfers.begin() + 1; t != transfers.end(); ++t) curlSeconds += *t / 1000;
        }

        const bool lost = std::count(ours.begin(), ours.end(), -1.0) > 0 || theirs.size() != kRequests;
        state.counters["ours_req_per_s"] = kRequests / oursSeconds;
        state.counters["curl_req_per_s"] = kRequests / curlSeconds;
        state.counters["ratio_req_per_s"] = curlSeconds / oursSeconds;
        state.counters["ours_median_ms"] = median(ours);
        state.counters["curl_median_ms"] = median(theirs);
        state.counters["ratio_median_latency"] = median(ours) / std::max(1e-9, median(theirs));
        // Both sides with the emulator's share: CPU time per request, which the machine's load hardly moves.
        state.counters["ratio_cpu_per_req"] = oursCpu / std::max(1e-9, curlCpu);
        // The calling thread's CPU time per request, in µs: it moves much less with the machine's load than
        // the rate does, and it shows whether a slower run did more work or waited.
        state.counters["ours_caller_cpu_us"] = callerCpu / kRequests * 1e6;
        // Each side's CPU time per request in µs (the emulator's share included), to see which side a change
        // of the ratio came from.
        state.counters["ours_cpu_us"] = oursCpu / kRequests * 1e6;
        state.counters["curl_cpu_us"] = curlCpu / kRequests * 1e6;
        state.counters["same_headers"] = sameRequest ? 1 : 0;
        state.counters["failed"] = lost ? 1 : 0;
    }
    if (logger) logger->flush();
}
BENCHMARK(StatusCallsVersusCurl)
    ->ArgName("logging")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void FiftyConcurrentStatusCalls(benchmark::State& state) {
    Setup s;
    s.statusCall();
    int lost = 0;
    std::vector<double> wall;
    for (auto _ : state) {
        int completed = 0, succeeded = 0;
        const auto start = Clock::now();
        for (int i = 0; i < 50; ++i) {
            s.pipeline->send(
                std::make_shared<StatusCallV1>(1, s.apiUrl->api()->baseUrl(), [&](auto status, ApiResult) {
                    ++completed;
                    succeeded += status.has_value();
                }));
        }
        s.loop.runUntil([&] { return completed == 50; }, std::chrono::seconds(20));
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        lost += 50 - succeeded;
    }
    state.counters["lost"] = lost;
    state.counters["median_batch_ms"] = median(wall);
}
BENCHMARK(FiftyConcurrentStatusCalls)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
