// The Wi-Fi watcher against NetworkManager on a private bus (python3-dbusmock's networkmanager template):
// SSID changes announced and acted on 10 s later, only the newest network acted on, leaving Wi-Fi recorded
// and nothing done, and the security classes as the access points' flags give them.
#include <gtest/gtest.h>

#include "MockBus.h"
#include "WifiWorld.h"
#include "connection/wifi/HotspotStatusHelper.h"
#include "platform/qt/NetworkManagerWifiClient.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using connection::HotspotStatusHelper;

const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString wireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString accessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");

constexpr quint32 psk = 0x100 | 0x8 | 0x80;  // PSK, CCMP pairwise and group
// SAE key management with the same ciphers as psk. Combining the two with | gives an access point
// that offers both.
constexpr quint32 sae = 0x400 | 0x8 | 0x80;

// Checks two steps in turn: the three flag words become one number, then the number becomes the
// class that rules are stored under. WPA2 personal goes from rsn = psk to 4 to encrypted, while
// WPA3 personal goes from sae to 11 to none.
TEST(NetworkManagerSecurity, FlagsMapToTheNumbersOfTheSecurityTest) {
    struct Row {
        const char* name;
        quint32 flags, wpa, rsn;
        int number;
        HotspotSecurity security;
    };
    const std::vector<Row> rows = {
        {"open", 0, 0, 0, 0, HotspotSecurity::none},
        {"WEP", 1, 0, 0, 1, HotspotSecurity::encrypted},
        {"WPA personal", 1, psk, 0, 2, HotspotSecurity::encrypted},
        {"WPA/WPA2 mixed", 1, psk, psk, 3, HotspotSecurity::encrypted},
        {"WPA2 personal", 1, 0, psk, 4, HotspotSecurity::encrypted},
        {"WPA enterprise", 1, 0x200, 0, 7, HotspotSecurity::encrypted},
        {"WPA2 enterprise", 1, 0, 0x200, 9, HotspotSecurity::encrypted},
        {"WPA3 personal", 1, 0, sae, 11, HotspotSecurity::none},
        {"WPA3 transition", 1, 0, sae | psk, 13, HotspotSecurity::none},
        {"OWE", 0, 0, 0x800, 14, HotspotSecurity::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int number = NetworkManagerWifiClient::securityNumber(row.flags, row.wpa, row.rsn);
        EXPECT_EQ(number, row.number);
        EXPECT_EQ(HotspotStatusHelper::securityClass(number), row.security);
    }
    // No row produces these numbers. 5 lies between encrypted 4 and 7 and still gives none, so the
    // class is not a simple range check.
    EXPECT_EQ(HotspotStatusHelper::securityClass(5), HotspotSecurity::none);
    EXPECT_EQ(HotspotStatusHelper::securityClass(10), HotspotSecurity::none);
    EXPECT_EQ(HotspotStatusHelper::securityClass(-1), HotspotSecurity::none);
}

// A property change on the mock bus reaches client_, then helper_, which announces it through the
// center into heardSsids_. Two kinds of time are involved: bus messages arrive in real time
// through Qt's event loop, while the ten-second delay runs on the virtual loop and passes only
// when a test advances it.
class HotspotStatusHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<test::MockBus>("networkmanager", nm, "hvt-wifi-nm");
        // Where the mock cannot be started the tests are skipped with its reason rather than
        // failed.
        if (!bus_->whyNot().empty()) GTEST_SKIP() << bus_->whyNot();
        device_ = mock("AddWiFiDevice", {"wlan0", "wlp2s0", 100});
        ASSERT_FALSE(device_.isEmpty()) << bus_->log();
        // The template's device has no active access point until we give it one.
        bus_->call(nm, device_, "org.freedesktop.DBus.Mock", "AddProperty",
                   {wireless, "ActiveAccessPoint", test::MockBus::variant(test::MockBus::path("/"))});
        client_ = std::make_unique<NetworkManagerWifiClient>(bus_->connection());
        // The client's first picture of the Wi-Fi is where it starts watching from.
        ASSERT_TRUE(test::processEventsUntil([&] { return client_->pictures() > 0; })) << bus_->log();
        // Installed before helper_ exists. The lambda reads the member when it is called, so the
        // controller must not ask before the helper is created below.
        world_.controller.setIsConnectedTo([this](const Hotspot& h) { return helper_->isConnected(h); });
        // Registered before the helper is created, so that no announcement can be missed.
        heard_ = world_.center.addObserver(
            HotspotStatusHelper::ssidDidChangeNotification, [this](const Notification& n) {
                const auto ssid = n.userInfo.find(HotspotStatusHelper::ssidKey);
                // A notification without an SSID means Wi-Fi was left. It is recorded as "(none)"
                // so that it still counts as an announcement for join.
                heardSsids_.push_back(ssid == n.userInfo.end() ? "(none)"
                                                               : std::any_cast<std::string>(ssid->second));
            });
        helper_ = std::make_unique<HotspotStatusHelper>(HotspotStatusHelper::Dependencies{
            client_.get(), &world_.controller, &world_.settings, &world_.center, &world_.loop.loop()});
        ASSERT_TRUE(helper_->isMonitoring());
    }

    // Calls a method of the template's mock interface and returns the first reply value as text,
    // which is the new object's path for the two Add methods. A reply without values gives an
    // empty string.
    QString mock(const char* method, const QVariantList& arguments) {
        const auto reply =
            bus_->call(nm, "/org/freedesktop/NetworkManager", mockInterface, method, arguments);
        return reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
    }
    QString addAccessPoint(const QString& name, const QString& ssid, quint32 security, quint32 wpaFlags) {
        // D-Bus arguments are typed, hence the u suffixes and the explicit uchar. The last letter
        // of the name completes the hardware address, apA giving 0A and apB 0B, so names should
        // end in different hexadecimal digits.
        const QString path =
            mock("AddAccessPoint", {device_, name, ssid, "00:11:22:33:44:0" + name.right(1), 2u, 2437u,
                                    54000u, QVariant::fromValue<uchar>(80), security});
        bus_->call(nm, path, "org.freedesktop.DBus.Properties", "Set",
                   {accessPoint, "WpaFlags", test::MockBus::variant(wpaFlags)});
        return path;
    }
    // Joins the access point ("/" leaves Wi-Fi) and waits until the watcher announced it.
    void join(const QString& ap) {
        // Counted before the change, so the wait below ends on a new announcement and not on an
        // earlier one.
        const auto before = heardSsids_.size();
        bus_->call(nm, device_, "org.freedesktop.DBus.Properties", "Set",
                   {wireless, "ActiveAccessPoint", test::MockBus::variant(test::MockBus::path(ap))});
        // Both loops have to turn: Qt's delivers the bus signal, and drain runs what that put on
        // the virtual loop.
        ASSERT_TRUE(test::processEventsUntil([&] {
            world_.loop.drain();
            return heardSsids_.size() > before;
        })) << bus_->log();
    }

    // Destruction runs from the bottom up, so helper_ goes before the client and the world it
    // points to, and client_ goes before the bus whose connection it uses.
    test::WifiWorld world_;
    std::unique_ptr<test::MockBus> bus_;
    QString device_;
    std::unique_ptr<NetworkManagerWifiClient> client_;
    std::unique_ptr<HotspotStatusHelper> helper_;
    NotificationCenter::Token heard_;
    std::vector<std::string> heardSsids_;
};

TEST_F(HotspotStatusHelperTest, OnlyTheLastNetworkWithinTenSecondsIsActedOn) {
    const QString a = addAccessPoint("apA", "Airport", 0, 0);
    const QString b = addAccessPoint("apB", "Bakery", 0, 0);
    join(a);
    // Airport is joined at 0 s and Bakery at 6 s. Nine more seconds make 15 s, past Airport's ten
    // but short of Bakery's, and the list is still empty. One more reaches 16 s and records Bakery
    // alone.
    world_.loop.advance(6s);
    join(b);
    EXPECT_EQ(heardSsids_, (std::vector<std::string>{"Airport", "Bakery"}));
    world_.loop.advance(9s);
    EXPECT_EQ(test::rulesText(world_.controller.hotspots()), "") << "nothing before B's 10 s";
    world_.loop.advance(1s);
    EXPECT_EQ(test::rulesText(world_.controller.hotspots()), "Bakery/0/0;");
    ASSERT_EQ(world_.notifications.delivered.size(), 1u) << "open network, default ask: the question";
    EXPECT_EQ(world_.notifications.delivered[0].userInfo["ssid"], "Bakery");
    // Once acted on, the network is no longer pending.
    EXPECT_FALSE(helper_->pendingHotspot());
}

TEST_F(HotspotStatusHelperTest, LeavingWifiKeepsThePendingNetworkWhichIsRecordedButNotActedOn) {
    // With connect as the default, acting on the network would show up as a call on the target.
    // The empty call log is therefore meaningful, although the rule is recorded with action 2.
    world_.defaults.set("wifiJoinOpenAction", static_cast<int>(WifiJoinAction::connect));
    const QString a = addAccessPoint("apA", "Airport", 0, 0);
    join(a);
    join("/");
    EXPECT_EQ(heardSsids_, (std::vector<std::string>{"Airport", "(none)"}));
    // Leaving does not cancel the timer. When it fires, the network is stored, but being no longer
    // joined it gets no action.
    ASSERT_TRUE(helper_->pendingHotspot());
    world_.loop.advance(10s);
    EXPECT_EQ(test::rulesText(world_.controller.hotspots()), "Airport/0/2;");
    EXPECT_TRUE(world_.target.calls.empty());
    EXPECT_TRUE(world_.notifications.delivered.empty());
}

TEST_F(HotspotStatusHelperTest, SecurityClassesFromTheAccessPoints) {
    world_.target.status = vpncore::VpnConnectionStatus::connected;
    const QString wpa2 = addAccessPoint("apA", "Office", psk, 0);
    const QString wpa3 = addAccessPoint("apB", "Modern", sae, 0);
    join(wpa2);
    auto current = helper_->getCurrentHotspot();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->security, HotspotSecurity::encrypted);
    EXPECT_EQ(current->action, WifiJoinAction::ignore) << "the secure default";
    // Only SSID and security class are compared: ask matches although the current hotspot has
    // ignore, while the wrong class does not.
    EXPECT_TRUE(helper_->isConnected({"Office", HotspotSecurity::encrypted, WifiJoinAction::ask}));
    EXPECT_FALSE(helper_->isConnected({"Office", HotspotSecurity::none, WifiJoinAction::ask}));

    join(wpa3);
    current = helper_->getCurrentHotspot();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->security, HotspotSecurity::none) << "WPA3 takes the open-network rules";
    world_.loop.advance(10s);
    // Office is absent because Modern was joined before its ten seconds had passed.
    EXPECT_EQ(test::rulesText(world_.controller.hotspots()), "Modern/0/0;");
}

TEST_F(HotspotStatusHelperTest, StoredRuleActsWhenTheTimerFires) {
    // Stored before joining, so the rule's disconnect applies instead of the secure default,
    // ignore, which would leave no call to check.
    world_.controller.addHotspot({"Office", HotspotSecurity::encrypted, WifiJoinAction::disconnect});
    join(addAccessPoint("apA", "Office", psk, 0));
    world_.loop.advance(10s);
    EXPECT_EQ(world_.target.calls, (std::vector<std::string>{"disconnect"}));
}

}  // namespace
}  // namespace hv
