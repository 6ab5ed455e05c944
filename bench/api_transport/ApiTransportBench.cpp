// Status calls over TLS with keep-alive against the service emulator, as a ratio to curl fetching the same
// URL in a loop (one curl process, one kept-alive connection) in the same run; and 50 requests at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "api/core/ApiUrl.h"
#include "api/core/RequestPipeline.h"
#include "api/model/calls/AccountCalls.h"
#include "emulator/SelfSignedCertificate.h"
#include "emulator/ServiceEmulator.h"
#include "platform/RunLoop.h"

namespace {

using namespace hv;
using namespace hv::api;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 300;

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void StatusCallsVersusCurl(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        s.statusCall();  // connection and TLS session set up outside the timing
        std::vector<double> ours;
        const auto start = Clock::now();
        for (int i = 0; i < kRequests; ++i) ours.push_back(s.statusCall());
        const double oursSeconds = std::chrono::duration<double>(Clock::now() - start).count();

        // The same URL (as our client sent it) fetched kRequests times by one curl process on one connection.
        const std::string url = "https://" + s.emu->hostAndPort() + "/hv/status?rid=1";
        std::string command =
            "curl -s --cacert " + s.certificate +
            " -H 'Authorization: OAuth oauth_version=\"1.0\", oauth_signature_method=\"PLAINTEXT\", "
            "oauth_consumer_key=\"bench-key\", oauth_signature=\"bench-secret%26\"'" +
            " -w '%{time_total}\\n'";
        for (int i = 0; i < kRequests + 1; ++i) command += " -o /dev/null '" + url + "'";
        const auto curlStart = Clock::now();
        FILE* pipe = ::popen(command.c_str(), "r");
        std::vector<double> theirs;
        char line[64];
        while (pipe && std::fgets(line, sizeof line, pipe)) theirs.push_back(std::atof(line) * 1000);
        if (pipe) ::pclose(pipe);
        const double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
        if (!theirs.empty()) theirs.erase(theirs.begin());  // the first one carries the handshake

        const bool lost = std::count(ours.begin(), ours.end(), -1.0) > 0;
        state.counters["ours_req_per_s"] = kRequests / oursSeconds;
        state.counters["curl_req_per_s"] = theirs.size() / curlSeconds;
        state.counters["ratio_req_per_s"] = (kRequests / oursSeconds) / (theirs.size() / curlSeconds);
        state.counters["ours_median_ms"] = median(ours);
        state.counters["curl_median_ms"] = median(theirs);
        state.counters["ratio_median"] = median(ours) / std::max(1e-9, median(theirs));
        state.counters["failed"] = lost ? 1 : 0;
    }
}
BENCHMARK(StatusCallsVersusCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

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
