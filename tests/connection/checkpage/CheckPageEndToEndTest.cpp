// The settings window's Connection page over the real connection tester on a real network: the captive-portal
// page, the service emulator's API, charon on UDP 500 and openvpn on TCP, each in a network namespace. A full
// pass, then a captive portal and a missing default route, each failing at its own step.
#include <chrono>

#include "api/core/API.h"
#include "api/core/ApiDeployment.h"
#include "connection/ApiConnectionCheckerDelegate.h"
#include "connection/ConnectionChecker.h"
#include "connection/checkpage/CheckPagePeers.h"
#include "platform/secret/FileSecretStore.h"
#include "ui/settings/CheckConnectionViewController.h"
#include "ui/settings/CheckPageRows.h"
#include "ui/settings/SettingsTestKit.h"

namespace hv::ui {
namespace {

using connection::test::CheckPagePeers;
using connection::test::ScopedNetns;

class CheckPageEndToEndTest : public test::SettingsPageTest {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot()) return;
        if (const auto missing = CheckPagePeers::missingPeer(); !missing.empty()) GTEST_SKIP() << missing;
    }
    void TearDown() override {
        api::ApiDeployment::reset();
        SecretStore::setShared(nullptr);
    }

    static QStringList rows(const CheckConnectionViewController& page) { return ui::test::shownRows(page); }
};

TEST_F(CheckPageEndToEndTest, FullPassThenCaptivePortalAndMissingRouteFailAtTheirStep) {
    CheckPagePeers peers;
    ScopedNetns inside(peers.clientNs);
    SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
    api::ApiDeployment::setCaBundlePath(peers.pki.root().cert.string());
    api::ApiDeployment::setDefaultMetaProxies("{}");
    // Made inside the client's namespace: its HTTP thread lives there too.
    api::API api;
    api.configure(api::ApiVersion::v1, HVConstants::consumerKey(), HVConstants::consumerSecret(),
                  HVConstants::partnersId, "check-page-tests", "com.halvanelabs.test.token",
                  HVConstants::filterIds(),
                  api::ApiUrl(std::make_shared<api::ApiV1Info>(peers.emulator->hostAndPort()),
                              std::make_shared<api::DIPApiInfo>(peers.emulator->hostAndPort(), "dip")));
    // What the application has done by the time the user checks: signed in and read the status, which names
    // the captive-portal page.
    bool signedIn = false, statusRead = false;
    api.login("demo@halvane.test", "demo-password", false, [&](api::Result<api::User> result) {
        ASSERT_TRUE(result.ok());
        signedIn = true;
    });
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return signedIn; }, 10000));
    api.getStatus([&](api::Result<api::Status> result) {
        ASSERT_TRUE(result.ok());
        statusRead = true;
    });
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return statusRead; }, 10000));

    std::vector<std::string> calls;
    services_.checkerApi = std::make_shared<connection::ApiConnectionCheckerDelegate>(api);
    services_.isSignedIn = [&] { return api.user().has_value(); };
    services_.disconnect = [&] { calls.push_back("disconnect"); };
    services_.loginWithKeychainData = [&] { calls.push_back("login"); };
    services_.clearConnectionIssue = [&] { calls.push_back("clearIssue"); };
    CheckConnectionViewController page(services_);
    page.show();

    const QString reach = "Checking reachability...", internet = "Checking internet connection...",
                  apiRow = "Checking connection to Halvane API...", ports = "Testing ports...";
    struct Phase {
        const char* name;
        std::function<void()> prepare;
        QStringList shown;
        bool closingLine;
        std::vector<std::string> calls;
    };
    const Phase phases[] = {
        {"full pass",
         [] {},
         {reach + "=PASSED", internet + "=PASSED", apiRow + "=PASSED", ports + "=PASSED"},
         true,
         {"disconnect", "clearIssue"}},
        {"captive portal",
         [&] { peers.captive = true; },
         {reach + "=PASSED", internet + "=FAILED"},
         false,
         {"disconnect"}},
        {"no default route",
         [&] {
             peers.captive = false;
             peers.removeDefaultRoute();
         },
         {reach + "=FAILED"},
         false,
         {"disconnect"}},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        phase.prepare();
        calls.clear();
        const auto start = std::chrono::steady_clock::now();
        page.runTestButton->click();
        ASSERT_TRUE(hv::test::processEventsUntil([&] { return !page.isRunning(); }, 30000));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rows(page), phase.shown);
        EXPECT_EQ(!page.resultLabel->isHidden(), phase.closingLine);
        if (phase.closingLine) {
            EXPECT_EQ(page.resultLabel->text(), "All tests passed. You're ready to go!");
            // charon answered the IKE probe and openvpn the TCP one.
            EXPECT_TRUE(page.checker->pingResults().udpWorked);
            EXPECT_TRUE(page.checker->pingResults().tcpWorked);
        }
        std::printf("%s: %.2f s\n", phase.name, took.count());
        EXPECT_EQ(calls, phase.calls);
        EXPECT_FALSE(page.runTestButton->isHidden());
        // The probes' deadline bounds the port step; the other steps answer on the local network at once.
        EXPECT_LT(took.count(), connection::ConnectionChecker::probeTimeout + 3.0);
    }
    const auto captiveVisits = peers.portal->requests().size();
    EXPECT_GE(captiveVisits, 2u) << "the page the service names was asked in both runs that got that far";
}

}  // namespace
}  // namespace hv::ui
