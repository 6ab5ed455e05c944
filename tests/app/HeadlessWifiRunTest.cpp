// The executable's Wi-Fi rules end to end: halvane-vpn runs headless with NetworkManager and the desktop's
// notification daemon on private buses (python3-dbusmock's templates). Joining an open network without a rule
// asks the question after the rule delay; answering "always disconnect" stores the rule.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/HeadlessAppEnvironment.h"
#include "connection/wifi/MockBus.h"
#include "emulator/ServiceEmulator.h"
#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::app {
namespace {

using namespace std::chrono_literals;

// Drives the executable through one Wi-Fi decision, with two mock services playing the system and
// the user. The NetworkManager mock gets a wireless device and an access point before the
// application starts; the notification mock records the question and later emits the user's
// answer. Changing the device's active access point sets the chain going, and the result is read
// from the preferences file the application writes. The order matters: mocks, then servers, then
// the application, and only then the join.
const QString nm = "org.freedesktop.NetworkManager";
const QString notifications = "org.freedesktop.Notifications";

TEST(HeadlessWifiRunTest, AnOpenNetworkIsAskedAboutAndTheAnswerBecomesItsRule) {
    hv::test::MockBus nmBus("networkmanager", nm, "hvt-run-nm");
    if (!nmBus.whyNot().empty()) GTEST_SKIP() << nmBus.whyNot();
    hv::test::MockBus notifyBus("notification_daemon", notifications, "hvt-run-notify");
    if (!notifyBus.whyNot().empty()) GTEST_SKIP() << notifyBus.whyNot();
    // Calls the mock's control interface on the NetworkManager object and returns the first reply
    // value, here the new object's path. A reply without values gives an empty string, which the
    // assertions after each call catch.
    auto nmMock = [&](const char* method, const QVariantList& arguments) {
        const auto reply =
            nmBus.call(nm, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Mock", method, arguments);
        return reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
    };
    const QString wireless = "org.freedesktop.NetworkManager.Device.Wireless";
    const QString device = nmMock("AddWiFiDevice", {"wlan0", "wlp2s0", 100});
    ASSERT_FALSE(device.isEmpty()) << nmBus.log();
    // The device starts on the path "/", NetworkManager's way of saying that no access point is
    // active. Setting it to cafe later is therefore a real change from not connected to connected.
    nmBus.call(nm, device, "org.freedesktop.DBus.Mock", "AddProperty",
               {wireless, "ActiveAccessPoint", hv::test::MockBus::variant(hv::test::MockBus::path("/"))});
    // Qt derives the D-Bus signature from each variant's type, so the "u" suffixes and the
    // explicit uchar choose the argument types; a plain int would be sent as a signed 32-bit
    // value.
    const QString cafe = nmMock("AddAccessPoint", {device, "ap1", "Cafe", "00:11:22:33:44:01", 2u, 2437u,
                                                   54000u, QVariant::fromValue<uchar>(80), 0u});
    ASSERT_FALSE(cafe.isEmpty()) << nmBus.log();

    hv::test::TempDir dir;
    hv::test::TestPki pki;
    const auto leaf = pki.leaf("local", {{}, {"127.0.0.1"}});
    emulator::EmulatorOptions options;
    options.certificatePath = leaf.chain.string();
    options.keyPath = leaf.key.string();
    options.consumerKey = "ck-run-2";
    options.consumerSecret = "cs-run-2";
    emulator::ServiceEmulator emulator(options);
    ASSERT_TRUE(emulator.start());
    test::HttpsTestServer services(leaf);
    services.setDefault([](const hv::test::RecordedRequest&) { return test::Reply::text(200, "1"); });
    const auto servicesHost = "127.0.0.1:" + std::to_string(services.port());
    const auto env = hv::test::headlessAppEnvironment(
        dir.path(), {emulator.hostAndPort(), servicesHost, "ck-run-2", "cs-run-2", pki.root().cert,
                     nmBus.address(), notifyBus.address()});
    hv::test::BackgroundProcess app({HV_APP_EXE}, hv::test::SpawnOptions{{}, {}, env});
    // The join must wait for this, so that the running application sees the network change and
    // doesn't simply find it at launch.
    ASSERT_TRUE(app.waitForOutput("Popover shown", 20000ms)) << app.output();

    // Joining Cafe: the question comes after the rule delay (10 s).
    const auto joined = std::chrono::steady_clock::now();
    nmBus.call(nm, device, "org.freedesktop.DBus.Properties", "Set",
               {wireless, "ActiveAccessPoint", hv::test::MockBus::variant(hv::test::MockBus::path(cafe))});
    // The notification mock's log serves as the screen: the question counts as asked once its
    // title appears there.
    auto asked = [&] { return notifyBus.log().find("New Wi-Fi connected") != std::string::npos; };
    ASSERT_TRUE(hv::test::processEventsUntil(asked, 20000)) << notifyBus.log() << app.output();
    // The bound is one second under the 10 s delay to leave room for timer inaccuracy. The clock
    // was read before the property was set, so the call's own duration can only lengthen the
    // measured time.
    EXPECT_GE(std::chrono::steady_clock::now() - joined, 9s);
    EXPECT_NE(notifyBus.log().find("Choose your protection level for: Cafe"), std::string::npos);

    // Plays the user's click on the notification. The signature "us" stands for an unsigned 32-bit
    // notification id, here 1, and the key of the chosen action.
    notifyBus.call(notifications, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "EmitSignal",
                   {"org.freedesktop.Notifications", "ActionInvoked", "us",
                    QVariantList{1u, "halvane.hotspot.action.alwaysDisconnect"}});
    // The folder is literally called XDG_CONFIG_HOME, because headlessAppEnvironment names each
    // folder after its variable.
    const auto preferences =
        dir.path() / "XDG_CONFIG_HOME" / "com.halvanelabs.halvanemac" / "preferences.json";
    // Reads the file afresh on every call, as another process writes it. A missing file, a
    // half-written one that doesn't parse and a file without a rule for Cafe all give -1, so
    // polling simply goes on until the rule is there.
    auto storedAction = [&]() -> int {
        std::ifstream in(preferences);
        const auto stored = nlohmann::json::parse(in, nullptr, false);
        if (!stored.is_object() || !stored.contains("wifiKnownHotspots")) return -1;
        const auto& rules = stored["wifiKnownHotspots"];
        if (!rules.is_object() || !rules.contains("items")) return -1;
        for (const auto& rule : rules["items"])
            if (rule.is_object() && rule.value("ssid", "") == "Cafe") return rule.value("action", -1);
        return -1;
    };
    EXPECT_TRUE(hv::test::processEventsUntil([&] { return storedAction() == 3; }, 10000))
        << "stored action " << storedAction() << "\n"
        << app.output();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(10000ms), 0) << app.output();
}

}  // namespace
}  // namespace hv::app
