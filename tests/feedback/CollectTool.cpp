// Collects the diagnostics as the feedback window does and prints them: a JSON object from section title to
// text (the default), or the report text with --report. The helper is the one on the default socket, or on
// the one --helper-socket names; --ca names the deployment's CA bundle.
// Usage: feedback_collect [--report] [--helper-socket PATH] [--ca FILE] [<REST API host>]
#include <chrono>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "connection/HelperTool.h"
#include "feedback/FeedbackData.h"
#include "feedback/FeedbackDeployment.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
    using namespace hv::feedback;
    // The application's main queue, which its helper connection reports to.
    hv::RunLoop loop;
    hv::MainQueue::install(&loop);
    struct Uninstall {
        ~Uninstall() { hv::MainQueue::install(nullptr); }
    } uninstall;
    bool report = false;
    FeedbackDeployment deployment;
    std::unique_ptr<hv::connection::HelperTool> helper;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--report") {
            report = true;
        } else if (arg == "--helper-socket" && i + 1 < argc) {
            hv::connection::HelperTool::Options options;
            options.socketPath = argv[++i];
            options.queue = &loop;
            helper = std::make_unique<hv::connection::HelperTool>(options);
        } else if (arg == "--ca" && i + 1 < argc) {
            deployment.caBundlePath = argv[++i];
        } else {
            deployment.apiHost = arg;
        }
    }
    FeedbackDeployment::setCurrent(deployment);
    FeedbackData facade("", "hv_mac", Brand::hv);
    facade.helperTool = helper.get();
    const auto begin = std::chrono::steady_clock::now();
    facade.collect("", "rid : None\n", "");
    const auto took = std::chrono::steady_clock::now() - begin;
    std::cerr << "collection took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    if (report) {
        std::set<DebugDataGroup> all(kAllDebugDataGroups.begin(), kAllDebugDataGroups.end());
        std::cout << makeReportText(all, facade.data());
        return 0;
    }
    nlohmann::json sections = nlohmann::json::object();
    for (const auto& [group, text] : facade.data()) sections[title(group)] = text;
    std::cout << sections.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}
