// The Wi-Fi rules and the unsecured-network protection wired into the application delegate: the joined
// network's rule after the token sign-in, the warning's flag that makes the popover choose its screen again,
// and the reconnection to the selected location after the warning's fix.
#include <QCoreApplication>
#include <QDBusConnection>

#include "analytics/TrackingDefaults.h"
#include "api/model/Caches.h"
#include "connection/unsecured/RFC1918NetworkDetector.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/LocationRecords.h"
#include "platform/qt/NetworkManagerWifiClient.h"
#include "shell/AppFixture.h"
#include "shell/DeliveredNotifications.h"
#include "shell/NetworkProtection.h"
#include "support/BackgroundProcess.h"
#include "support/qt/PrivateDBus.h"
#include "support/qt/QtTestApp.h"

namespace hv::app::test {
namespace {

using connection::WifiInterface;

// Answers from `list`, which a test edits directly or through join(). Neither way calls the stored
// handler, so a new network goes unnoticed until somebody asks for the interfaces again.
class FakeWifi : public connection::WifiClient {
  public:
    std::optional<std::vector<WifiInterface>> interfaces() override { return list; }
    std::optional<WifiInterface> interfaceWithName(const std::string& name) override {
        for (const auto& i : list)
            if (i.name == name) return i;
        return std::nullopt;
    }
    bool startMonitoringSsidChanges(std::function<void(const std::string&)> h) override {
        handler = std::move(h);
        return true;
    }
    // Replaces the whole list, so the machine is on one network at a time. The tests pass security
    // 0 for an open network; the row without Wi-Fi uses -1 and no name.
    void join(const std::string& ssid, int security) {
        list = {{"wlan0", ssid, "02:00:00:00:00:01", security}};
    }

    std::vector<WifiInterface> list;
    std::function<void(const std::string&)> handler;
};

// Keeps what it shows until it is withdrawn.
class DesktopCenter : public connection::UserNotificationCenter {
  public:
    std::optional<connection::UserNotification> deliver(connection::UserNotification n) override {
        // Ids count up from 1 in order of delivery. The returned copy carries the id, which is
        // what a caller needs to withdraw that notification later.
        n.deliveredId = ++lastId;
        delivered.push_back(n);
        shown.push_back(n.deliveredId);
        return n;
    }
    void removeDeliveredNotification(const connection::UserNotification& n) override {
        // std::erase returns how many entries it took out, so an id that is no longer shown is not
        // recorded again and `removed` keeps the real order of withdrawal.
        if (std::erase(shown, n.deliveredId)) removed.push_back(n.deliveredId);
    }
    void removeAllDeliveredNotifications() override {
        // The exchange empties `shown` before the loop reads the old ids, so a second call finds
        // nothing and records nothing.
        for (const auto id : std::exchange(shown, {})) removed.push_back(id);
    }
    std::vector<std::uint32_t> shown;
    void setDelegate(connection::UserNotificationCenterDelegate* d) override { delegate = d; }

    std::vector<connection::UserNotification> delivered;
    std::vector<std::uint32_t> removed;
    connection::UserNotificationCenterDelegate* delegate = nullptr;
    std::uint32_t lastId = 0;
};

class NetworkProtectionTest : public AppFixture {
  protected:
    NetworkProtectionTest() {
        routerRuns_ = center_.addObserver(UI::updateNecesaey, [this](const Notification&) { ++routerRuns; });
    }
    // The delegate holds a raw pointer to `protection_`. Members of this class are destroyed
    // before the inherited `app_`, so without this reset the delegate would outlive the
    // protection, the Wi-Fi client and the notification center behind it.
    ~NetworkProtectionTest() override { app_.reset(); }

    // A delegate with the protection wired in, as main() makes it; on the given Wi-Fi client, else `wifi`.
    void makeProtectedApp(connection::WifiClient* client = nullptr) {
        // The old delegate goes first because it points at the old protection. The new protection
        // is then built before the environment that carries its address. A test can call this
        // repeatedly; settings and the fake connection are kept from one delegate to the next.
        app_.reset();
        protection_.reset();
        NetworkProtection::Dependencies deps;
        deps.settings = settings_.get();
        // Only the address is kept, so a client passed in has to live until both `app_` and
        // `protection_` are reset.
        deps.wifi = client ? client : &wifi;
        deps.notifications = &delivered;
        deps.api = api_.get();
        deps.center = &center_;
        deps.queue = &loop_.loop();
        // Reads the member at each call, so a test can change `vpnStatus` after the protection is
        // built and the next query sees the new value.
        deps.vpnStatus = [this] { return vpnStatus; };
        deps.isPopoverShown = [] { return false; };
        protection_ = std::make_unique<NetworkProtection>(std::move(deps));
        auto env = environment();
        env.networkProtection = protection_.get();
        app_ = std::make_unique<AppDelegate>(std::move(env));
    }

    // Both verdicts go out with the same payload, network "Cafe" over IKEv2, so the notification's
    // name alone tells an unsafe network from a safe one.
    void postVerdict(const char* name) {
        connection::RFC1918NetworkDetector::RFC1918NetworkNotificationPayload payload{
            "Cafe", vpncore::VPNProtocol::ikev2};
        center_.post(name, nullptr, {{connection::RFC1918NetworkDetector::payloadKey, payload}});
    }

    FakeWifi wifi;
    DesktopCenter desktop;
    // Wraps `desktop` and so has to be declared after it, since members are built in order of
    // declaration. Tests act on this object and read the effect in `desktop`.
    DeliveredNotifications delivered{desktop};
    vpncore::VpnConnectionStatus vpnStatus = vpncore::VpnConnectionStatus::disconnected;
    int routerRuns = 0;
    NotificationCenter::Token routerRuns_;
    std::unique_ptr<NetworkProtection> protection_;
};

// The first sign-in leaves a token in the keychain. Each row then builds a new delegate over the
// same settings, so its launch() signs in with that token and the rules run without another
// signIn().
TEST_F(NetworkProtectionTest, TheJoinedNetworksRuleRunsAfterTheTokenSignInUnlessTheStartUpRuleConnects) {
    launch();
    signIn();
    CacheLocationResolver resolver(api::Caches::shared(), [this]() -> const DedicatedIPList& {
        return settings_->dedicatedIPs().dedicatedIPs();
    });
    settings_->setLocationResolver(&resolver);
    settings_->setStartUpDefaultNetwork(std::make_shared<LocationSmart>());
    defaults_->set("trackingConsentStepFinished", true);  // the start-up rule needs the consent step done
    struct Row {
        const char* name;
        std::optional<WifiJoinAction> storedRule;  // for the joined open network "Cafe"
        bool joined;
        bool startUpRule;
        int disconnects;
        bool connects;
        std::size_t questions;
    };
    const Row rows[] = {
        {"rule disconnect: the tunnel is stopped", WifiJoinAction::disconnect, true, false, 1, false, 0},
        {"rule connect: a new Best location", WifiJoinAction::connect, true, false, 1, true, 0},
        {"no rule, open network: the question", std::nullopt, true, false, 0, false, 1},
        {"rule ignore: nothing", WifiJoinAction::ignore, true, false, 0, false, 0},
        {"no Wi-Fi: nothing", WifiJoinAction::disconnect, false, false, 0, false, 0},
        {"the start-up rule wins over the Wi-Fi rule", WifiJoinAction::disconnect, true, true, 1, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Forgets the rule saved by the row before. The row without a rule depends on it: the
        // previous row stored "connect" for the same network "Cafe", and with that left in place
        // no question would be asked.
        defaults_->remove(connection::HotspotActionController::listKey);
        defaults_->set("connectOnStartUp", row.startUpRule);
        if (row.joined)
            wifi.join("Cafe", 0);
        else
            wifi.list = {{"wlan0", std::nullopt, std::nullopt, -1}};
        connection_->requests.clear();
        connection_->disconnects = 0;
        desktop.delivered.clear();
        makeProtectedApp();
        // The rule can be added only once the new protection exists, and has to be there before
        // launch(), whose sign-in looks it up.
        if (row.storedRule)
            protection_->hotspotActions().addHotspot({"Cafe", HotspotSecurity::none, *row.storedRule});
        launch();
        if (row.connects) {
            ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));
            EXPECT_EQ(connection_->requests[0].location->kind(), LocationProtocol::Kind::smart);
            // The start-up rule and the Wi-Fi rule share this initiator. In the last row the
            // stored Wi-Fi rule is to disconnect, so the request itself shows that the start-up
            // rule was the one that ran.
            EXPECT_EQ(connection_->requests[0].initiator, ConnectionInitiator::smartRule);
        } else {
            // The predicate never holds, so the loop runs for the full 200 ms and an unwanted
            // request has time to show up before the check.
            runUntil([] { return false; }, 200ms);
            EXPECT_TRUE(connection_->requests.empty());
        }
        // A connect request stops the tunnel first; a disconnect rule stops it.
        EXPECT_EQ(connection_->disconnects, row.disconnects);
        EXPECT_EQ(desktop.delivered.size(), row.questions);
        if (row.questions) {
            EXPECT_EQ(desktop.delivered[0].identifier,
                      rawValue(connection::UserNotificationIdentifier::hotspotAction));
        }
    }
    // The settings belong to the fixture and outlive this local resolver, so their pointer to it
    // is cleared before it goes out of scope.
    settings_->setLocationResolver(nullptr);
}

// The token sign-in finishes while NetworkManager (a stand-in that answers each question after 2 s) has not
// answered yet: the joined network's rule runs once it has.
TEST_F(NetworkProtectionTest, TheJoinedNetworksRuleWaitsForNetworkManagersFirstAnswer) {
    launch();
    signIn();
    // D-Bus replies are delivered through Qt's event loop, which needs an application object.
    hv::test::qtApp();
    hv::test::PrivateDBus daemon;
    if (daemon.address().isEmpty()) GTEST_SKIP() << daemon.whyNot().toStdString();
    hv::test::BackgroundProcess standIn(
        {"/usr/bin/python3", HV_SLOW_NETWORKMANAGER, daemon.address().toStdString(), "2"});
    ASSERT_TRUE(standIn.waitForOutput("ready", 10s)) << standIn.output();
    const QString connectionName = QStringLiteral("hvt-shell-slow-nm");
    {
        // The block ends the life of `bus` and `client` before disconnectFromBus(). A
        // QDBusConnection is a reference to the named connection, which closes only when the last
        // reference is gone.
        QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), connectionName);
        ASSERT_TRUE(bus.isConnected());
        NetworkManagerWifiClient client(bus);
        makeProtectedApp(&client);
        // The stand-in's network "Slow Cafe" (WPA2) has the rule to disconnect.
        protection_->hotspotActions().addHotspot(
            {"Slow Cafe", HotspotSecurity::encrypted, WifiJoinAction::disconnect});
        // Drops what the earlier launch and sign-in counted, so the single disconnect expected
        // below can only come from the rule.
        connection_->disconnects = 0;
        launch();
        // Shows that the test really covers the wait: the launch is over, no answer has arrived,
        // and the rule has not run on an empty picture of the network.
        EXPECT_EQ(client.pictures(), 0) << "signed in before NetworkManager answered";
        EXPECT_EQ(connection_->disconnects, 0);

        // Two loops have to turn here. Qt's brings in the D-Bus answers, and the fixture's runs
        // the work queued by the protection and the delegate, in slices of 10 ms.
        const auto ruleRan = [&] {
            QCoreApplication::processEvents();
            runUntil([] { return false; }, 10ms);
            return connection_->disconnects > 0;
        };
        ASSERT_TRUE(hv::test::processEventsUntil(ruleRan, 30000)) << standIn.output();
        EXPECT_EQ(client.pictures(), 1);
        EXPECT_EQ(connection_->disconnects, 1);
        // Both go inside the block because the protection points at `client`, which dies at its
        // end; the delegate goes first because it points at the protection.
        app_.reset();
        protection_.reset();
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

TEST_F(NetworkProtectionTest, AnUnsafeVerdictFlagsTheApplicationUntilTheNextSafeOne) {
    makeProtectedApp();
    launch();
    // Both settings are on for the first two verdicts. The last step turns local access off and
    // posts the unsafe verdict again, so that setting alone accounts for the different result.
    defaults_->set("leakProtection", true);
    defaults_->set("allowLocalNetworkAccess", true);
    app_->setStatusIconState(connection::StatusIconState::connected);
    // Without this, back() could return an icon set before the verdict. The starting icon is
    // "connected", which is also what the safe verdict has to restore.
    statusbar_->icons.clear();
    const int before = routerRuns;

    postVerdict(connection::RFC1918NetworkDetector::nonRFC1918NetworkDetected);
    EXPECT_TRUE(app_->isRFC1918VulnerableNetworkDetected);
    EXPECT_GT(routerRuns, before);
    ASSERT_FALSE(statusbar_->icons.empty());
    EXPECT_EQ(statusbar_->icons.back(), connection::StatusIconState::userAttentionNeeded);

    // The count is taken again so that the safe verdict has to cause a run of its own. The checks
    // ask for more runs, not for an exact number.
    const int flagged = routerRuns;
    postVerdict(connection::RFC1918NetworkDetector::rfc1918ComplaintNetworkDetected);
    EXPECT_FALSE(app_->isRFC1918VulnerableNetworkDetected);
    EXPECT_GT(routerRuns, flagged);
    EXPECT_EQ(statusbar_->icons.back(), connection::StatusIconState::connected);

    // Local access off: the user is not exposed, nothing changes.
    defaults_->set("allowLocalNetworkAccess", false);
    postVerdict(connection::RFC1918NetworkDetector::nonRFC1918NetworkDetected);
    EXPECT_FALSE(app_->isRFC1918VulnerableNetworkDetected);
}

TEST_F(NetworkProtectionTest, TheFixReconnectsToTheSelectedLocationWithTheNewProtocol) {
    makeProtectedApp();
    launch();
    signIn();
    auto country = std::make_shared<api::Country>();
    country->countryCode = "US";
    country->section = api::LocationGroup::streaming;
    country->serviceId = 7;
    app_->currentSelectedLocation = std::make_shared<LocationCountry>(country);
    // With the tunnel up, reconnect() has to stop it first and wait for the outcome before it asks
    // for servers.
    vpnStatus = vpncore::VpnConnectionStatus::connected;
    settings_->setSelectedProtocol("wireguard");
    emulator_->clearRequests();

    protection_->reconnectManager().reconnect();
    EXPECT_EQ(connection_->disconnects, 1);
    // The status is changed before the posts because they carry none; whoever receives them has to
    // ask `vpnStatus`. Two posts with the same name follow, and only the sender differs: the
    // delegate's leaves the manager waiting, the connection's lets it go on.
    vpnStatus = vpncore::VpnConnectionStatus::disconnected;
    // The delegate's own post (a connect that failed before the manager) is not the disconnect's outcome.
    center_.post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)), app_.get());
    EXPECT_TRUE(protection_->reconnectManager().isWaiting());
    center_.post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)), connection_->statusPoster());
    ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));

    // Keeps the last matching request. Its filters have to come from the selected country (US,
    // service 7) and from the protocol chosen after the tunnel was up.
    std::optional<emulator::RecordedRequest> servers;
    for (const auto& r : emulator_->requests())
        if (asksForServers(r)) servers = r;
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->queryValue("filter_country"), "US");
    EXPECT_EQ(servers->queryValue("filter_content_id"), "7");
    EXPECT_EQ(servers->queryValue("filter_protocol"), "wireguard");
    // Compares shared pointers, so the request has to carry the very object that was selected and
    // not an equal copy.
    EXPECT_EQ(connection_->requests[0].location, app_->currentSelectedLocation);
    EXPECT_EQ(connection_->requests[0].initiator, ConnectionInitiator::user);
    EXPECT_FALSE(connection_->requests[0].servers.empty());
}

// A Wi-Fi rule's connection attempt carries the tracking texts of the location stored as connected.
TEST_F(NetworkProtectionTest, TheWifiRulesAttemptCarriesTheConnectedLocationsTrackingData) {
    auto country = hv::test::country("US", api::LocationGroup::streaming, "Streamio", 7);
    // The connected location is stored as an id only. Its record has to be in the caches, or in
    // the dedicated IP list below, for the tracking texts to be found.
    api::Caches::shared().countries().add(country);
    auto dip = std::make_shared<api::DedicatedIP>("dip-token");
    dip->ip = "203.0.113.9";
    dip->countryCode = "JP";
    dip->city = "Tokyo";
    settings_->dedicatedIPs().setDedicatedIPs({dip});
    struct Row {
        const char* name;
        std::optional<api::CacheId> connected;
        std::optional<analytics::StreamingPortalData> expected;
    };
    const Row rows[] = {
        {"a streaming location", country->cacheId(), analytics::StreamingPortalData{"Streamio", "US"}},
        {"a dedicated IP", dip->cacheId(), analytics::StreamingPortalData{"Dedicated IP", "JP"}},
        {"no connected location: both texts empty", std::nullopt, analytics::StreamingPortalData{"", ""}},
        {"the best location resolves to none: both texts empty", api::CacheId::none(),
         analytics::StreamingPortalData{"", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        makeProtectedApp();
        settings_->setConnectedLocationId(row.connected);
        wifi.join("Cafe", 0);
        // Old texts are put in before each row, so a pair of empty texts proves that the attempt
        // overwrote them and did not just leave them alone.
        analytics::TrackingDefaults::shared().streamingPortalData =
            analytics::StreamingPortalData{"old", "XX"};
        // No launch and no turn of the loop: the texts have to be set by the time this call
        // returns. For the dedicated IP they are the fixed label "Dedicated IP" and the country
        // code "JP"; the city is not used.
        protection_->hotspotActions().performAction({"Cafe", HotspotSecurity::none, WifiJoinAction::connect});
        EXPECT_EQ(analytics::TrackingDefaults::shared().streamingPortalData, row.expected);
    }
}

TEST_F(NetworkProtectionTest, QuittingWithdrawsTheDeliveredNotifications) {
    const auto notification = [](const std::string& identifier, const std::string& title) {
        connection::UserNotification made;
        made.identifier = identifier;
        made.title = title;
        return made;
    };
    delivered.deliver(notification("halvane.hotspot.action", "New Wi-Fi connected"));
    // Second delivery, so its id is 2. Withdrawing it first and then all the others gives 2, 1, 3;
    // the two notifications with the same identifier are withdrawn separately, as 1 and 3.
    auto warning =
        delivered.deliver(notification("halvane.nonRfc1918NetworkDetected", "Unsecured Wi-Fi: Cafe"));
    delivered.deliver(notification("halvane.hotspot.action", "New Wi-Fi connected"));
    delivered.removeDeliveredNotification(*warning);
    delivered.removeAllDeliveredNotifications();
    EXPECT_EQ(desktop.removed, (std::vector<std::uint32_t>{2, 1, 3}));
    // Everything is already withdrawn, so a repeated call must leave the record at three entries.
    delivered.removeAllDeliveredNotifications();
    EXPECT_EQ(desktop.removed.size(), 3u);
}

}  // namespace
}  // namespace hv::app::test
