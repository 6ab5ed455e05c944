// The set-up gate, the saved request and its replay, and the credentials handed to the VPN core.
#include <gmock/gmock.h>

#include "analytics/DefaultExperiments.h"
#include "api/core/ApiNotification.h"
#include "connection/manager/ManagerFixture.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using test::locationServer;
using ::testing::ElementsAre;
using vpncore::ErrorKind;

using GateTest = test::ManagerTest;

// With WireGuard selected and the helper missing, connect neither fails nor reaches the core: it
// saves the request and asks for the helper screen. repeatConnect later sends that saved request,
// along with the completion it came with.
TEST_F(GateTest, MissingHelperHoldsTheRequestUntilRepeatConnect) {
    auto& manager = make();
    selectProtocol("wireguard");
    // The helper check has three outcomes here: true for installed, false for missing, and nullopt
    // for a helper that never answers.
    helper_->answer = false;
    test::CompletionLog completion;
    const auto server = locationServer("198.51.100.1", api::APIProtocol::wireguard);
    manager.connect(server, ConnectionInitiator::user, completion.callback());

    EXPECT_TRUE(manager.showHelperInstallView());
    EXPECT_FALSE(manager.showVpnProfileInstallView());
    EXPECT_FALSE(manager.showKeychainAccessView());
    EXPECT_THAT(shell_.icons, ElementsAre(StatusIconState::error));
    EXPECT_EQ(shell_.opened, 1);
    EXPECT_EQ(posts_.count("UI.updateNecesaey"), 1);
    EXPECT_TRUE(core_->connects.empty());
    // No call yet, not even with an error: the completion belongs to the held request and is due
    // when its replay ends.
    EXPECT_TRUE(completion.calls.empty());
    ASSERT_TRUE(manager.connectionInfo());

    // The flag left by the WireGuard request does not hold a protocol that needs no helper.
    selectProtocol("ipsec");
    // Both answers depend on the protocol selected now, not only on the stored flag, so switching
    // to IPsec hides the helper screen without clearing anything.
    EXPECT_FALSE(manager.isSetupNeeded());
    EXPECT_FALSE(manager.showHelperInstallView());

    // The helper screen installs the helper, clears its flag and replays the same request.
    selectProtocol("wireguard");
    helper_->answer = true;
    manager.repeatConnect();
    // No server is passed to repeatConnect, so this one connect can only come from the saved
    // request.
    ASSERT_EQ(core_->connects.size(), 1u);
    EXPECT_EQ(core_->connects[0].protocol, vpncore::VPNProtocol::wireguard);
    core_->startSucceeds();
    core_->report(vpncore::VpnConnectionStatus::connecting);
    core_->report(vpncore::VpnConnectionStatus::connected);
    EXPECT_THAT(completion.calls, ElementsAre(std::nullopt)) << "the replay keeps the first completion";
}

// Without WireGuard the gate depends on the VPN profile alone. A protocol text the manager does
// not know, such as "l2tp", takes the IKEv2 path in both respects: it needs the profile, and the
// core is given IKEv2.
TEST_F(GateTest, ProfileAndProtocolChecks) {
    struct Row {
        const char* name;
        const char* selected;
        bool profileInstalled;
        bool gate;
        // Compared only in rows that pass the gate, since a gated request never reaches the core.
        vpncore::VPNProtocol coreProtocol;
    };
    const std::vector<Row> rows = {
        {"IKEv2 without profile", "ipsec", false, true, vpncore::VPNProtocol::ikev2},
        {"IKEv2 with profile", "ipsec", true, false, vpncore::VPNProtocol::ikev2},
        {"unknown text counts as IKEv2", "l2tp", false, true, vpncore::VPNProtocol::ikev2},
        {"unknown text with profile", "l2tp", true, false, vpncore::VPNProtocol::ikev2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row takes a new manager, so a screen flag raised by one row cannot show in the
        // next. The second and fourth rows both expect exactly one connect, so they rely on make()
        // starting from an empty list.
        auto& manager = make();
        selectProtocol(row.selected);
        core_->profileInstalled = row.profileInstalled;
        manager.connect(locationServer("198.51.100.2"), ConnectionInitiator::user, nullptr);
        EXPECT_EQ(manager.showVpnProfileInstallView(), row.gate);
        EXPECT_FALSE(manager.showKeychainAccessView());
        EXPECT_EQ(helper_->checks, 0) << "only WireGuard asks the helper";
        if (!row.gate) {
            ASSERT_EQ(core_->connects.size(), 1u);
            EXPECT_EQ(core_->connects[0].protocol, row.coreProtocol);
        }
    }
}

TEST_F(GateTest, RepeatConnectWithNothingSavedOnlyClearsTheKillSwitch) {
    auto& manager = make();
    manager.setKillswitchActive(true);
    // Drops whatever setting the kill switch posted, so the count below covers repeatConnect
    // alone.
    posts_.names.clear();
    manager.repeatConnect();
    EXPECT_FALSE(manager.killswitchActive());
    EXPECT_EQ(posts_.count("UI.updateNecesaey"), 1);
    EXPECT_TRUE(core_->connects.empty());
}

TEST_F(GateTest, HelperThatNeverAnswersCountsAsMissingAfterFiveRealSeconds) {
    auto& manager = make();
    helper_->answer = std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.isHelperInstalled());
    // Only a lower bound is checked, because a loaded machine may take longer. The wait runs on
    // the real clock, so this test costs at least five seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(log_.contains("HelperTool timed out"));
}

using CredentialsTest = test::ManagerTest;

// The rows share one manager and run in order, because the last one checks what the row before it
// left behind. Moving or inserting rows near the end changes the pair it should expect.
TEST_F(CredentialsTest, WhatTheCoreReceives) {
    // Two dedicated IPs stored, each with its own item.
    Keychain::setAccountPassword(ConnectionManager::dedicatedIpKeychainService,
                                 DedicatedIPs::tokenAccount("tok-a"), "203.0.113.10");
    // Both items sit under the same service and differ only in account. A lookup by service alone
    // could return the wrong one, which the tok-b row would reveal.
    Keychain::setAccountPassword(ConnectionManager::dedicatedIpKeychainService,
                                 DedicatedIPs::tokenAccount("tok-b"), "203.0.113.11");
    const auto dedicated = [](const std::string& token, const std::string& ip) {
        auto server = locationServer("203.0.113." + ip.substr(ip.rfind('.') + 1));
        server->server->dedicatedIP = std::make_shared<api::DedicatedIP>(token);
        server->server->dedicatedIP->ip = ip;
        return server;
    };
    struct Row {
        const char* name;
        std::shared_ptr<LocationServer> server;
        bool withToken;
        std::optional<ErrorKind> failure;
        // The account expected both in the connect call and in the keychain item behind the
        // password reference. It is separate from `auth` because the two differ in the last row:
        // the account is "oauth-token", while the pair is still that of tok-c.
        std::string username;
        ConnectionManager::Auth auth;
    };
    const std::vector<Row> rows = {
        {"account server",
         locationServer("198.51.100.3"),
         true,
         std::nullopt,
         "oauth-token",
         {"oauth-token", "oauth-secret"}},
        {"second dedicated IP uses its own item",
         dedicated("tok-b", "203.0.113.11"),
         true,
         std::nullopt,
         "dedicated_ip_tok-b",
         {"dedicated_ip_tok-b", "203.0.113.11"}},
        {"first dedicated IP",
         dedicated("tok-a", "203.0.113.10"),
         true,
         std::nullopt,
         "dedicated_ip_tok-a",
         {"dedicated_ip_tok-a", "203.0.113.10"}},
        {"dedicated IP without an item fails",
         dedicated("tok-c", "203.0.113.12"),
         true,
         ErrorKind::keychainAccessFailed,
         "",
         {}},
        {"account server without a token keeps the previous pair (set before the failed keychain read)",
         locationServer("198.51.100.4"),
         false,
         std::nullopt,
         "oauth-token",
         {"dedicated_ip_tok-c", "203.0.113.12"}},
    };
    auto& manager = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The manager and its core are shared by the rows, so both records are emptied to make the
        // counts below speak for this row only.
        core_->connects.clear();
        serviceQuality_.clear();
        // Nothing puts the token back, so each row after this one would run without it too; the
        // row that needs it gone has to stay last.
        if (!row.withToken) token_.reset();
        test::CompletionLog completion;
        manager.connect(row.server, ConnectionInitiator::user, completion.callback());
        // A failed row must report the same error twice, once to the completion and once to the
        // service quality record, and must leave the core untouched. There is then no connect to
        // inspect.
        if (row.failure) {
            EXPECT_TRUE(core_->connects.empty());
            EXPECT_THAT(completion.calls, ElementsAre(row.failure));
            EXPECT_THAT(serviceQuality_, ElementsAre(*row.failure));
            continue;
        }
        ASSERT_EQ(core_->connects.size(), 1u);
        const auto& connect = core_->connects[0];
        EXPECT_EQ(connect.username, row.username);
        ASSERT_TRUE(connect.passwordReference);
        // The core is handed a reference rather than the password, so the test resolves it to see
        // which item it points to.
        const auto item = SecretStore::shared().resolve(*connect.passwordReference);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->account, row.username) << "the reference names the item of that account";
        ASSERT_TRUE(connect.auth);
        EXPECT_EQ(connect.auth->user, row.auth.token);
        EXPECT_EQ(connect.auth->password, row.auth.secret);
        EXPECT_EQ(manager.auth(), row.auth);
    }
}

// Each of these requests ends at once with an error through the completion, unlike a request held
// by the gate. The first row also fixes the order of the checks: its account item is gone as well,
// so reading the keychain first would give keychainAccessFailed instead of configurationError.
TEST_F(CredentialsTest, FailuresBeforeTheCore) {
    struct Row {
        const char* name;
        std::shared_ptr<LocationServer> server;
        bool removeAccountItem;
        ErrorKind failure;
    };
    auto emptyDns = locationServer("198.51.100.5");
    emptyDns->server->dnsName.clear();
    const std::vector<Row> rows = {
        {"empty DNS name, before any keychain read", emptyDns, true, ErrorKind::configurationError},
        {"WireGuard server without helper", locationServer("198.51.100.6", api::APIProtocol::wireguard),
         false, ErrorKind::helperNotInstalled},
        {"no account item", locationServer("198.51.100.7"), true, ErrorKind::keychainAccessFailed},
    };
    // Set for all rows, but it decides only the WireGuard one. There the server asks for WireGuard
    // while the test selects no protocol, and the request fails with helperNotInstalled instead of
    // waiting for the helper screen.
    helper_->answer = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& manager = make();
        if (row.removeAccountItem) Keychain::remove(ConnectionManager::tokenKeychainService);
        serviceQuality_.clear();
        test::CompletionLog completion;
        manager.connect(row.server, ConnectionInitiator::user, completion.callback());
        EXPECT_TRUE(core_->connects.empty());
        EXPECT_THAT(completion.calls, ElementsAre(row.failure));
        EXPECT_THAT(serviceQuality_, ElementsAre(row.failure));
        // Restores the account item for the next row. The WireGuard row needs it present, so that
        // its error cannot come from the keychain.
        Keychain::setPassword(ConnectionManager::tokenKeychainService, "oauth-token", "oauth-secret");
    }
}

// Each of the two settings reaches the core as its preference and-ed with the experiment. With the
// experiment off or absent both are false even when both preferences are on; with it on, each
// follows its own preference.
TEST_F(CredentialsTest, LeakProtectionFollowsThePreferencesOnlyWithTheExperiment) {
    // The signed-in user's experiments, built by the settings object when the user changes.
    struct Factory : ExperimentsFactory {
        // Hands out whatever the current row has put in `made`, for any user; null stands for a
        // user without experiments.
        std::shared_ptr<ExperimentsHandle> makeExperimentation(const api::User&) override { return made; }
        std::shared_ptr<analytics::DefaultExperiments> made;
    };
    auto factory = std::make_shared<Factory>();
    settings_->setExperimentsFactory(factory);
    settings_->setUserProvider([] { return std::optional<api::User>(api::User{}); });
    struct Row {
        const char* name;
        std::optional<bool> experiment;  // none: no experiments at all
        bool leakPreference, localPreference;
        bool leak, local;
    };
    for (const Row& row : {Row{"no experiments", std::nullopt, true, true, false, false},
                           Row{"experiment off", false, true, true, false, false},
                           Row{"experiment on, both set", true, true, true, true, true},
                           Row{"experiment on, leak protection only", true, true, false, true, false},
                           Row{"experiment on, local access only", true, false, true, false, true},
                           Row{"experiment on, neither", true, false, false, false, false}}) {
        SCOPED_TRACE(row.name);
        factory->made = nullptr;
        if (row.experiment) {
            factory->made = std::make_shared<analytics::DefaultExperiments>(nullptr, [] {});
            factory->made->setCustomLeakProtection({*row.experiment});
        }
        // Has to follow the change to `made` and come before connect: the settings object asks the
        // factory again on this notification, and without it the row would run with the
        // experiments of the one before.
        center_.post(std::string(api::name(api::ApiNotification::UserChanged)));
        analytics_.defaults->set("leakProtection", row.leakPreference);
        analytics_.defaults->set("allowLocalNetworkAccess", row.localPreference);
        auto& manager = make();
        manager.connect(locationServer("198.51.100.8"), ConnectionInitiator::user, nullptr);
        ASSERT_EQ(core_->connects.size(), 1u);
        EXPECT_EQ(core_->connects[0].leakProtection.enabled, row.leak);
        EXPECT_EQ(core_->connects[0].leakProtection.localDeviceAccess, row.local);
    }
}

}  // namespace
}  // namespace hv::connection
