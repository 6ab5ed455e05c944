// The executable halvane-vpn run against the service emulator: it starts, shows its first popover and ends
// through the quit gate on SIGTERM. Once headless (the status item on standard output), once on a desktop: a
// private X server with our StatusNotifierWatcher (tools/sni-watcher) on a private session bus, where the
// tray icon registers and the popover window comes up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <QByteArray>
#include <nlohmann/json.hpp>

#include "app/HeadlessAppEnvironment.h"
#include "emulator/ServiceEmulator.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/PrivateDBus.h"
#include "support/qt/Screenshot.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

// Runs the real executable as a child process and judges it from outside: by its output, its exit
// code and the requests that reach two local HTTPS servers. SetUp starts the service emulator and
// scripts the second server, which stands for attribution and analytics. Each test builds an
// environment pointing at both, waits until the application is up, and hands it to
// expectLaunchedThenQuitOnSigterm, which checks the launch requests, sends SIGTERM and then checks
// what the quit sent. The consumer key and secret appear both in the emulator's options and in
// environment(), and the two must stay equal.
class HeadlessRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options.certificatePath = leaf.chain.string();
        options.keyPath = leaf.key.string();
        options.consumerKey = "ck-run-1";
        options.consumerSecret = "cs-run-1";
        // The emulator is built here and not as a plain member because it takes the options, which
        // have to be filled in first.
        emulator = std::make_unique<emulator::ServiceEmulator>(options);
        ASSERT_TRUE(emulator->start());
        services.route(
            "POST", "/v2/feedback",
            test::Reply::json(200, R"({"id":"f","clickId":"c-1","clickData":{"plan_id":0,"product_id":0}})"));
        // Every path without a route of its own gets "1" with status 200, including the uploads to
        // /track.
        services.setDefault([](const test::RecordedRequest&) { return test::Reply::text(200, "1"); });
    }

    // The system bus address names a socket path in the temporary folder that the fixture never
    // creates, so the application finds no system services. An empty sessionBus puts the session
    // bus on the same dead address.
    std::vector<std::string> environment(const std::string& sessionBus) {
        const std::string noBus = "unix:path=" + (dir.path() / "no-bus").string();
        return test::headlessAppEnvironment(
            dir.path(), {emulator->hostAndPort(), "127.0.0.1:" + std::to_string(services.port()), "ck-run-1",
                         "cs-run-1", pki.root().cert, noBus, sessionBus.empty() ? noBus : sessionBus});
    }

    // The launch reached the services, and SIGTERM ends the run through the quit gate, which flushes.
    void expectLaunchedThenQuitOnSigterm(test::BackgroundProcess& app) {
        bool askedStatus = false;
        for (const auto& request : emulator->requests()) askedStatus |= request.path == "/hv/status";
        EXPECT_TRUE(askedStatus);
        bool createdClick = false;
        for (const auto& request : services.requests()) createdClick |= request.path() == "/v2/feedback";
        EXPECT_TRUE(createdClick);

        const auto quitAsked = std::chrono::steady_clock::now();
        ::kill(app.pid(), SIGTERM);
        // Two limits apply: the process gets 10 s to end with code 0, but a quit of 5 s or more
        // still fails the next check. An exit after 7 s, for example, passes here and fails there.
        EXPECT_EQ(app.wait(10000ms), 0) << app.output();
        EXPECT_LT(std::chrono::steady_clock::now() - quitAsked, 5s);
        // The requests are read only after the process has ended, so an upload sent during the
        // quit is already recorded.
        bool flushed = false;
        for (const auto& request : services.requests()) flushed |= request.path() == "/track";
        EXPECT_TRUE(flushed);  // "Client first start" left with the quit flush
        // Every event carries the main screen's size.
        for (const auto& event : trackedEvents()) {
            const auto& properties = event["properties"];
            // The order inside the condition matters: the key must exist before it is indexed, and
            // the value must be an integer before get<int>(), which throws on a non-number.
            EXPECT_TRUE(properties.contains("$screen_width") &&
                        properties["$screen_width"].is_number_integer() &&
                        properties["$screen_width"].get<int>() > 0)
                << event.dump();
            EXPECT_TRUE(properties.contains("$screen_height") &&
                        properties["$screen_height"].is_number_integer() &&
                        properties["$screen_height"].get<int>() > 0)
                << event.dump();
        }
    }

    // The events of every upload to the analytics service ("data=" and the batch in base64).
    std::vector<nlohmann::json> trackedEvents() {
        std::vector<nlohmann::json> events;
        for (const auto& request : services.requests()) {
            if (request.path() != "/track" || !request.body.starts_with("data=")) continue;
            // substr(5) drops "data=". Percent-decoding comes before base64, since "+", "/" and
            // "=" may arrive escaped. With exceptions turned off, a malformed body becomes a
            // discarded value, which is not an array and so adds no events.
            const auto batch = nlohmann::json::parse(
                QByteArray::fromBase64(
                    QByteArray::fromPercentEncoding(QByteArray::fromStdString(request.body.substr(5))))
                    .toStdString(),
                nullptr, false);
            for (const auto& event : batch.is_array() ? batch : nlohmann::json::array())
                events.push_back(event);
        }
        // Without this check the screen size loop in expectLaunchedThenQuitOnSigterm would pass on
        // an empty list.
        EXPECT_FALSE(events.empty());
        return events;
    }

    // The declaration order is needed: pki issues leaf, and services is constructed from leaf.
    test::TempDir dir;
    test::TestPki pki;
    test::CertFiles leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    emulator::EmulatorOptions options;
    std::unique_ptr<emulator::ServiceEmulator> emulator;
    test::HttpsTestServer services{leaf};  // attribution and analytics
};

TEST_F(HeadlessRunTest, StartsShowsThePopoverAndQuitsOnSigterm) {
    test::BackgroundProcess app({HV_APP_EXE}, test::SpawnOptions{{}, {}, environment("")});
    // SIGTERM is sent only after this line has appeared, so the quit is tested on a fully started
    // application.
    ASSERT_TRUE(app.waitForOutput("Popover shown", 20000ms)) << app.output();
    expectLaunchedThenQuitOnSigterm(app);
}

TEST_F(HeadlessRunTest, OnADesktopTheTrayIconRegistersAndThePopoverWindowComesUp) {
    QString whyNot;
    if (!test::XvfbDisplay::start(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
    test::PrivateDBus session;
    if (session.address().isEmpty()) GTEST_SKIP() << session.whyNot().toStdString();
    const std::string sessionBus = session.address().toStdString();
    test::BackgroundProcess watcher({"/usr/bin/python3", HV_SNI_WATCHER},
                                    {{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + sessionBus}});
    // The watcher has to be on the bus before the application starts, so that the tray icon finds
    // it at launch.
    ASSERT_TRUE(watcher.waitForOutput("watching", 10s)) << watcher.output();

    auto env = environment(sessionBus);
    // The replacement matches the whole entry, so this text must stay identical to the one in
    // headlessAppEnvironment. If it differed, nothing would be replaced and the application would
    // stay offscreen.
    std::replace(env.begin(), env.end(), std::string("QT_QPA_PLATFORM=offscreen"),
                 std::string("QT_QPA_PLATFORM=xcb"));
    env.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    test::BackgroundProcess app({HV_APP_EXE}, test::SpawnOptions{{}, {}, env});
    // Registration is read from the watcher's output, not the application's, so it proves that the
    // icon really arrived over the bus.
    ASSERT_TRUE(watcher.waitForOutput("registered ", 20s)) << watcher.output() << app.output();

    // The popover's window, as the X server shows it.
    const auto popoverViewable = [] {
        return test::runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Halvane VPN$"}).ok();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!popoverViewable() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // Asked once more after the loop, so a window that appears during the last pause before the
    // deadline still counts.
    ASSERT_TRUE(popoverViewable()) << app.output();
    EXPECT_EQ(app.output().find("Popover shown"), std::string::npos) << "the console stand-in is not used";
    EXPECT_EQ(app.output().find("No system tray is running"), std::string::npos) << app.output();
    expectLaunchedThenQuitOnSigterm(app);
}

}  // namespace
}  // namespace hv::app
