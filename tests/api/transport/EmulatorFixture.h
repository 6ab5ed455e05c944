#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "api/core/ApiUrl.h"
#include "api/core/RequestPipeline.h"
#include "emulator/ServiceEmulator.h"
#include "platform/RunLoop.h"
#include "support/TestPki.h"

namespace hv::test {

inline constexpr const char* kConsumerKey = "ck-test-4711";
inline constexpr const char* kConsumerSecret = "cs-test-0815";

// The service emulator on 127.0.0.1 with a certificate of the test PKI, a run loop on the test thread as the
// main queue, and a request pipeline pointed at the emulator.
class EmulatorFixture : public ::testing::Test {
  public:
    void SetUp() override {
        MainQueue::install(&loop);
        const CertFiles leaf = pki.leaf("emulator", LeafOptions{{}, {"127.0.0.1"}});
        emulator::EmulatorOptions options;
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        options.consumerKey = kConsumerKey;
        options.consumerSecret = kConsumerSecret;
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->start());
        apiUrl = std::make_shared<api::ApiUrl>(std::make_shared<api::ApiV1Info>(emulator->hostAndPort()),
                                               std::make_shared<api::DIPApiInfo>("", ""));
        pipeline = std::make_unique<api::RequestPipeline>(api::OAuthConsumer{kConsumerKey, kConsumerSecret},
                                                          apiUrl, newSession());
    }

    void TearDown() override {
        pipeline.reset();
        emulator.reset();
        MainQueue::install(nullptr);
    }

    std::shared_ptr<HttpSession> newSession() {
        HttpSessionConfiguration config;
        config.caBundlePath = pki.root().cert.string();
        config.responseQueue = &loop;
        return std::make_shared<HttpSession>(config);
    }

    std::string baseUrl() const { return apiUrl->api()->baseUrl(); }

    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return loop.runUntil(done, timeout);
    }

    RunLoop loop;
    TestPki pki;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::shared_ptr<api::ApiUrl> apiUrl;
    std::unique_ptr<api::RequestPipeline> pipeline;
};

}  // namespace hv::test
