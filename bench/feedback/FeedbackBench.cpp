// Collection wall time (this machine; a namespace with only loopback; one whose network swallows every
// packet) and the time and peak memory of uploading a 5 MB report to the local support-report service.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "emulator/ServiceEmulator.h"
#include "feedback/Csi.h"
#include "feedback/FeedbackData.h"
#include "feedback/FeedbackDeployment.h"
#include "feedback/FeedbackHttp.h"
#include "platform/RunLoop.h"
#include "support/Netns.h"
#include "support/TestPki.h"

namespace {

using namespace hv;

void BM_CollectOnThisMachine(benchmark::State& state) {
    // Built once outside the timed loop, so each iteration measures the collection alone.
    feedback::FeedbackData facade("", "hv_mac", feedback::Brand::hv);
    for (auto _ : state) facade.collect("", "", "");
    // Read after the last run, it shows whether two machines' times cover the same number of
    // sections.
    state.counters["sections"] = static_cast<double>(facade.data().size());
}
BENCHMARK(BM_CollectOnThisMachine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Runs the collection tool in a fresh namespace: 0 = only loopback, 1 = a default route and name server
// behind a link on which nothing answers.
void BM_CollectInNamespace(benchmark::State& state) {
    if (::geteuid() != 0) return state.SkipWithError("needs root for network namespaces");
    test::NetnsFixture netns;
    const std::string ns = netns.addNamespace(state.range(0) ? "fbhole" : "fblo");
    if (state.range(0)) {
        netns.linkToNothing({ns, "198.51.100.2/24", ""});
        netns.check(ns, {"ip", "route", "add", "default", "via", "198.51.100.1"});
        // The name server's address lies on the same dead link, so lookups wait for their time-out
        // instead of being refused at once.
        netns.writeEtcFile(ns, "resolv.conf", "nameserver 198.51.100.53\n");
    }
    for (auto _ : state) {
        // The tool is started as a process inside the namespace, so this process keeps its own
        // network.
        const auto result = netns.run(ns, {HV_COLLECT_TOOL, "api.halvane.example"});
        if (!result.ok()) state.SkipWithError(result.describe().c_str());
    }
}
BENCHMARK(BM_CollectInNamespace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // VmHWM is the peak resident size. For "VmHWM:  123456 kB" the cut drops the six
        // characters of the label, and stol skips the blanks and stops before the unit. The result
        // is 0 if the line is missing.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void BM_Upload5MBReport(benchmark::State& state) {
    RunLoop loop;
    MainQueue::install(&loop);
    test::TestPki pki;
    const auto leaf = pki.leaf("csi", test::LeafOptions{{}, {"127.0.0.1"}});
    emulator::EmulatorOptions options;
    options.certificatePath = leaf.chain.string();
    options.keyPath = leaf.key.string();
    emulator::ServiceEmulator service(options);
    service.start();
    feedback::FeedbackDeployment deployment;
    deployment.reportServiceUrl = "https://" + service.hostAndPort() + "/api/v2/report";
    deployment.caBundlePath = pki.root().cert.string();
    feedback::FeedbackDeployment::setCurrent(deployment);
    std::string report = "/TEV_PART/App.log\n";
    // Appends whole lines until 5242880 bytes are reached, so the report exceeds that size by less
    // than one line.
    while (report.size() < 5 * 1024 * 1024)
        report += "2026-12-14 18:00:00.000 VERBOSE Connection: status connected\n";
    auto http = feedback::FeedbackHttp::shared();
    double growthKb = 0;
    for (auto _ : state) {
        // Writing 5 makes Linux reset the peak to the present resident size; otherwise an earlier,
        // higher peak would hide this upload's growth. The unnamed stream closes at the end of the
        // statement, so the reset has happened before the next line reads the peak.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peakRssKb();
        bool done = false;
        feedback::Csi::make(deployment.reportServiceUrl,
                            std::make_shared<feedback::AppVersionAndBuildNumberUseCase>(), http)
            ->uploadReport(report, "hv_mac", std::nullopt, std::nullopt, [&](auto code, auto error) {
                // A failed upload also sets done, so the loop ends at once rather than after 60 s.
                if (!code || error) state.SkipWithError("upload failed");
                done = true;
            });
        loop.runUntil([&] { return done; }, std::chrono::seconds(60));
        // Keeps the largest growth of all rounds: a peak of 92000 kB over a start of 80000 kB
        // counts as 12000.
        growthKb = std::max(growthKb, static_cast<double>(peakRssKb() - before));
    }
    state.counters["report_MB"] = static_cast<double>(report.size()) / (1024 * 1024);
    state.counters["peak_rss_growth_MB"] = growthKb / 1024;
    service.stop();
    // The loop is a local object, so the process-wide queue must let go of it before the function
    // returns.
    MainQueue::install(nullptr);
}
BENCHMARK(BM_Upload5MBReport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
