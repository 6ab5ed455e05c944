// Cost of the log scrubber against a plain copy of the same text, and what one log call costs its caller
// while the daily files and the memory log are being written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/LogDestination.h"
#include "log/LogScrubber.h"
#include "log/OrvoLogger.h"
#include "support/TempDir.h"

namespace {

// A server-list reply as the API client logs it: one long line of JSON members, many named "id".
std::string jsonReply(std::size_t size) {
    std::string text = "Response 200 https://api.example.test/v1/servers: [";
    for (int i = 0; text.size() < size; ++i) {
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"server-)" + std::to_string(i) +
                R"(","country":"DE","load":42,"ip":"198.51.100.7","valid":true},)";
    }
    text.resize(size);
    return text;
}

// Prose with line breaks and none of the scrubber's keywords.
std::string plainText(std::size_t size) {
    const std::string line = "Connection state changed from connecting to connected after 3.2 seconds\n";
    std::string text;
    while (text.size() < size) text += line;
    text.resize(size);
    return text;
}

std::string textOf(int kind, std::size_t size) {
    return kind == 0 ? jsonReply(size) : plainText(size);
}

void BM_PlainCopy(benchmark::State& state) {
    const auto text = textOf(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Scrub(benchmark::State& state) {
    const auto text = textOf(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        auto scrubbed = hv::log::obfuscateSensitiveData(text);
        benchmark::DoNotOptimize(scrubbed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1}) {
        for (int64_t size : {1 << 10, 100 << 10, 1 << 20}) b->Args({kind, size});
    }
    b->ArgNames({"text", "bytes"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_PlainCopy)->Apply(sizes);
BENCHMARK(BM_Scrub)->Apply(sizes);

// Caller-side time of one log call, each call timed alone, with both destinations on.
void BM_LogCall(benchmark::State& state) {
    hv::test::TempDir folder;
    hv::log::OrvoLogger logger(folder.path());
    logger.setup(true, hv::log::LogLevel::verbose);
    const std::string message =
        "Tunnel state: connected; bytes in 123456, bytes out 654321; server 198.51.100.7";
    const auto gap = std::chrono::microseconds(state.range(0));
    std::vector<double> nanos;
    nanos.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        HV_LOG_INFO(message);
        const auto end = std::chrono::steady_clock::now();
        nanos.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        if (gap.count() > 0) {
            state.PauseTiming();
            while (std::chrono::steady_clock::now() - end < gap) {
            }
            state.ResumeTiming();
        }
    }
    logger.flush();
    std::sort(nanos.begin(), nanos.end());
    auto at = [&](double q) {
        return nanos[static_cast<std::size_t>(q * static_cast<double>(nanos.size() - 1))];
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["max_ns"] = nanos.back();
}
// Back to back (the delivery threads fall behind and give up the oldest queued lines), and at one call
// every 20 microseconds (they keep up).
BENCHMARK(BM_LogCall)->Arg(0)->Arg(20)->ArgName("gap_us")->Iterations(200000)->Unit(benchmark::kNanosecond);

// Collects the runs so the scrubber can be shown against the copy of the same text.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const auto name = run.benchmark_name();
            const auto slash = name.find('/');
            times_[name.substr(0, slash)][name.substr(slash)] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        const auto copies = times_.find("BM_PlainCopy");
        const auto scrubs = times_.find("BM_Scrub");
        if (copies == times_.end() || scrubs == times_.end()) return;
        std::printf("\nscrubber time as a multiple of a plain copy of the same text\n");
        for (const auto& [args, scrub] : scrubs->second) {
            const auto copy = copies->second.find(args);
            if (copy == copies->second.end() || copy->second <= 0) continue;
            std::printf("  %-28s scrub %12.1f us   copy %9.3f us   ratio %10.0f\n", args.c_str(), scrub,
                        copy->second, scrub / copy->second);
        }
    }

  private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
