#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "emulator/ServiceEmulator.h"
#include "feedback/FeedbackDeployment.h"
#include "platform/BundleInfo.h"
#include "platform/RunLoop.h"
#include "support/TestPki.h"

namespace hv::test {

// The service emulator on 127.0.0.1 as support-report service and help desk, the feedback module pointed at
// it, and a run loop on the test thread as the main queue.
class SupportServiceFixture : public ::testing::Test {
  public:
    void SetUp() override {
        MainQueue::install(&loop);
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "1.5.3", "213"});
        const CertFiles leaf = pki.leaf("emulator", LeafOptions{{}, {"127.0.0.1"}});
        emulator::EmulatorOptions options;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->start());
        feedback::FeedbackDeployment deployment;
        deployment.apiHost = "api.feedback.test";
        deployment.reportServiceUrl = reportUrl();
        deployment.caBundlePath = pki.root().cert.string();
        deployment.requestTimeout = std::chrono::seconds(3);
        feedback::FeedbackDeployment::setCurrent(deployment);
    }

    void TearDown() override {
        // Answers still on their way (a finish after the last completion) are delivered to this loop.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
        emulator.reset();
        feedback::FeedbackDeployment::setCurrent({});
        BundleInfo::overrideMain(std::nullopt);
        MainQueue::install(nullptr);
    }

    std::string origin() const { return "https://" + emulator->hostAndPort(); }
    std::string reportUrl() const { return origin() + "/api/v2/report"; }

    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return loop.runUntil(done, timeout);
    }
    // Lets late requests (a finish after the completion) arrive, then gives what the service saw.
    std::vector<emulator::RecordedRequest> settledRequests() {
        loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
        return emulator->requests();
    }

    // One loop for the whole process: the module's HTTP sessions live as long and may still be handing an
    // answer to it when a test ends.
    static RunLoop& sharedLoop() {
        static RunLoop* const loop = new RunLoop;
        return *loop;
    }
    RunLoop& loop = sharedLoop();
    TestPki pki;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
};

}  // namespace hv::test
