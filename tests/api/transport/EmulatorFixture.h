#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "api/core/ApiUrl.h"
#include "api/core/JsonReading.h"
#include "api/core/RequestPipeline.h"
#include "api/model/calls/AccountCalls.h"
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

    // Signs in with the emulator's demo account the way the sign-in form does (user name and password in a
    // JSON body); the token it answers with, not yet given to the pipeline.
    std::optional<api::OAuthToken> signIn(const std::string& password = "demo-password") {
        std::optional<api::OAuthToken> token;
        auto login = std::make_shared<api::LoginCallV1>(false, 1, baseUrl());
        api::Parameters form = login->parameters();
        form["x_auth_username"] = std::string("demo@halvane.test");
        form["x_auth_password"] = password;
        form["x_auth_mode"] = std::string("client_auth");
        bool answered = false;
        pipeline->sendRequest(
            login, form, api::ParameterEncoding::json,
            {{"Content-Type", "application/json"}, {"Authorization", *pipeline->authorizationHeader(false)}},
            HttpMethod::post, 0, [&](std::optional<std::string> body, int, std::optional<api::ApiError>) {
                answered = true;
                if (!body) return;
                auto decoded = api::decodeAnswer<api::OAuthToken>(*body);
                if (decoded) token = decoded.value();
            });
        EXPECT_TRUE(runUntil([&] { return answered; }));
        EXPECT_TRUE(token) << "the sign-in failed";
        return token;
    }

    // Signs the token out (DELETE of its access token, with the pipeline's current authorisation); true when
    // the service answered without error.
    bool signOut(const std::string& token) {
        std::optional<bool> ok;
        auto logout = std::make_shared<api::LogoutCallV1>(token, 1, baseUrl());
        pipeline->sendRequest(logout, {}, api::ParameterEncoding::url,
                              {{"Authorization", *pipeline->authorizationHeader(false)}}, HttpMethod::del, 0,
                              [&](auto, int, std::optional<api::ApiError> e) { ok = !e; });
        runUntil([&] { return ok.has_value(); });
        return ok.value_or(false);
    }

    RunLoop loop;
    TestPki pki;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    std::shared_ptr<api::ApiUrl> apiUrl;
    std::unique_ptr<api::RequestPipeline> pipeline;
};

}  // namespace hv::test
