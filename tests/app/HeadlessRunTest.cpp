// The executable halvane-vpn run headless against the service emulator: it starts, shows its first popover
// (on standard output, without a tray) and ends through the quit gate on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include "app/HeadlessAppEnvironment.h"
#include "emulator/ServiceEmulator.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessRunTest, StartsShowsThePopoverAndQuitsOnSigterm) {
    test::TempDir dir;
    test::TestPki pki;
    const auto leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    emulator::EmulatorOptions options;
    options.certificatePath = leaf.chain.string();
    options.keyPath = leaf.key.string();
    options.consumerKey = "ck-run-1";
    options.consumerSecret = "cs-run-1";
    emulator::ServiceEmulator emulator(options);
    ASSERT_TRUE(emulator.start());
    test::HttpsTestServer services(leaf);  // attribution and analytics
    services.route(
        "POST", "/v2/feedback",
        test::Reply::json(200, R"({"id":"f","clickId":"c-1","clickData":{"plan_id":0,"product_id":0}})"));
    services.setDefault([](const test::RecordedRequest&) { return test::Reply::text(200, "1"); });
    const auto servicesHost = "127.0.0.1:" + std::to_string(services.port());

    const auto env = test::headlessAppEnvironment(
        dir.path(),
        {emulator.hostAndPort(), servicesHost, "ck-run-1", "cs-run-1", pki.root().cert,
         "unix:path=" + (dir.path() / "no-bus").string(), "unix:path=" + (dir.path() / "no-bus").string()});
    test::BackgroundProcess app({HV_APP_EXE}, test::SpawnOptions{{}, {}, env});
    ASSERT_TRUE(app.waitForOutput("Popover shown", 20000ms)) << app.output();

    bool askedStatus = false;
    for (const auto& request : emulator.requests()) askedStatus |= request.path == "/hv/status";
    EXPECT_TRUE(askedStatus);
    bool createdClick = false;
    for (const auto& request : services.requests()) createdClick |= request.path() == "/v2/feedback";
    EXPECT_TRUE(createdClick);

    const auto quitAsked = std::chrono::steady_clock::now();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(10000ms), 0) << app.output();
    EXPECT_LT(std::chrono::steady_clock::now() - quitAsked, 5s);
    bool flushed = false;
    for (const auto& request : services.requests()) flushed |= request.path() == "/track";
    EXPECT_TRUE(flushed);  // "Client first start" left with the quit flush
}

}  // namespace
}  // namespace hv::app
