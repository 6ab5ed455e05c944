// The new-network question and the warning's click, through a notification daemon on a private bus
// (python3-dbusmock's notification_daemon template): what the daemon was asked to show, and what each answer
// does to the rules and the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "MockBus.h"
#include "WifiWorld.h"
#include "connection/wifi/NotificationDelegate.h"
#include "foundation/AppNotificationName.h"
#include "platform/qt/DesktopNotificationCenter.h"
#include "shell/DeliveredNotifications.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using connection::UserNotificationIdentifier;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

class NotificationDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        start();
        if (!bus_->whyNot().empty()) GTEST_SKIP() << bus_->whyNot();
    }

    // A daemon with the template's parameters (none: its defaults, which announce "body-markup"), and the
    // centre, the question and its delegate on it.
    void start(const std::string& parameters = {}) {
        delegate_.reset();
        controller_.reset();
        desktop_.reset();
        bus_.reset();
        bus_ = std::make_unique<test::MockBus>("notification_daemon", service,
                                               "hvt-wifi-notify-" + QString::number(++buses_), parameters);
        if (!bus_->whyNot().empty()) return;
        desktop_ = std::make_unique<DesktopNotificationCenter>(bus_->connection());
        controller_ = std::make_unique<connection::HotspotActionController>(
            connection::HotspotActionController::Dependencies{
                &world_.settings, desktop_.get(),
                [this](const Hotspot& h) { return onNetwork_ && h.ssid != "elsewhere"; }, &world_.target});
        delegate_ =
            std::make_unique<connection::NotificationDelegate>(*desktop_, *controller_, &world_.center);
        updates_ =
            world_.center.addObserver(UI::updateNecesaey, [this](const Notification&) { ++updates_count_; });
    }

    // Asks the question for the network (open) and returns the id the daemon gave it.
    std::uint32_t ask(const std::string& ssid = "Cafe") {
        const auto before = desktop_->deliveredCount();
        const auto sent = lastId();
        controller_->performAction({ssid, HotspotSecurity::none, WifiJoinAction::ask});
        EXPECT_EQ(desktop_->deliveredCount(), before + 1) << bus_->log();
        return shown(sent);
    }
    // Waits until the daemon has been asked to show one more notification than `before`; its id.
    std::uint32_t shown(std::uint32_t before) {
        EXPECT_TRUE(test::processEventsUntil([&] { return lastId() > before; }, 5000)) << bus_->log();
        return lastId();
    }
    std::size_t count(const std::string& what) const {
        const std::string log = bus_->log();
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
    std::uint32_t lastId() {
        const std::string log = bus_->log();
        std::uint32_t id = 0;
        // The template numbers notifications from 1.
        for (std::size_t at = log.find("Notify "); at != std::string::npos; at = log.find("Notify ", at + 1))
            ++id;
        return id;
    }
    // The user clicks: the daemon emits ActionInvoked, and we wait until the delegate has run.
    void emitAction(std::uint32_t id, const QString& key) {
        bus_->call(service, path, "org.freedesktop.DBus.Mock", "EmitSignal",
                   {"org.freedesktop.Notifications", "ActionInvoked", "us", QVariantList{id, key}});
    }
    void click(std::uint32_t id, const QString& key, const std::function<bool()>& done) {
        emitAction(id, key);
        EXPECT_TRUE(test::processEventsUntil(done, 3000)) << bus_->log();
    }
    bool closed(std::uint32_t id) {
        return bus_->log().find("CloseNotification " + std::to_string(id)) != std::string::npos;
    }

    test::WifiWorld world_;
    std::unique_ptr<test::MockBus> bus_;
    std::unique_ptr<DesktopNotificationCenter> desktop_;
    std::unique_ptr<connection::HotspotActionController> controller_;
    std::unique_ptr<connection::NotificationDelegate> delegate_;
    NotificationCenter::Token updates_;
    int updates_count_ = 0;
    bool onNetwork_ = true;
    int buses_ = 0;
};

TEST_F(NotificationDelegateTest, TheDaemonShowsTheQuestionWithItsFourActions) {
    ask();
    const std::string log = bus_->log();
    EXPECT_NE(log.find("\"New Wi-Fi connected\" \"Choose your protection level for: Cafe\" "
                       "[\"default\", \"\", \"halvane.hotspot.action.alwaysConnect\", \"always connect\", "
                       "\"halvane.hotspot.action.connectOnce\", \"connect once\", "
                       "\"halvane.hotspot.action.alwaysDisconnect\", \"always disconnect\", "
                       "\"halvane.hotspot.action.ignore\", \"ignore\"]"),
              std::string::npos)
        << log;
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "Cafe/0/0;") << "recorded when asked";
}

TEST_F(NotificationDelegateTest, ConnectOnceConnectsWithoutSavingTheRule) {
    const auto id = ask();
    click(id, "halvane.hotspot.action.connectOnce", [&] { return !world_.target.calls.empty(); });
    EXPECT_EQ(world_.target.calls, (std::vector<std::string>{"track", "connect"}));
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "Cafe/0/0;");
}

TEST_F(NotificationDelegateTest, AlwaysDisconnectSavesTheRuleAndDisconnects) {
    const auto id = ask();
    click(id, "halvane.hotspot.action.alwaysDisconnect", [&] { return !world_.target.calls.empty(); });
    EXPECT_EQ(world_.target.calls, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "Cafe/0/3;");
}

TEST_F(NotificationDelegateTest, BodyClickConnectsOnceAndRemovesTheQuestion) {
    const auto id = ask();
    click(id, "default", [&] { return !world_.target.calls.empty() && closed(id); });
    EXPECT_EQ(world_.target.calls, (std::vector<std::string>{"track", "connect"}));
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "Cafe/0/0;");
}

TEST_F(NotificationDelegateTest, AnswersAfterLeavingTheNetworkOnlySaveTheRule) {
    const auto id = ask();
    onNetwork_ = false;
    click(id, "halvane.hotspot.action.ignore",
          [&] { return test::rulesText(controller_->hotspots()) == "Cafe/0/1;"; });
    EXPECT_TRUE(world_.target.calls.empty());
}

TEST_F(NotificationDelegateTest, AQuestionWithSecurityTwoIsIgnored) {
    auto question =
        connection::HotspotActionController::question({"Cafe", HotspotSecurity::none, WifiJoinAction::ask});
    question.userInfo["security"] = 2;
    const auto before = lastId();
    ASSERT_TRUE(desktop_->deliver(question));
    const auto id = shown(before);
    emitAction(id, "default");
    // Nothing observable should happen: give the signal time to arrive and be handled.
    test::processEventsUntil([] { return false; }, 500);
    EXPECT_TRUE(world_.target.calls.empty());
    EXPECT_FALSE(closed(id));
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "");
}

TEST_F(NotificationDelegateTest, WarningBodyClickRemovesItAndRerunsTheScreenChoice) {
    connection::UserNotification warning;
    warning.identifier = rawValue(UserNotificationIdentifier::nonRfc1918NetworkDetected);
    warning.title = "Unsecured Wi-Fi detected";
    warning.userInfo = {{"name", "Cafe"}};
    const auto before = lastId();
    ASSERT_TRUE(desktop_->deliver(warning));
    const auto id = shown(before);
    click(id, "default", [&] { return updates_count_ == 1 && closed(id); });
}

// A network's name is text from anyone nearby: a daemon that reads bodies as markup gets it escaped, so it
// shows as typed and carries no link; one that reads plain text gets it as it is. The daemon's capabilities
// are asked once.
TEST_F(NotificationDelegateTest, ANetworksNameNeverBecomesMarkup) {
    const std::string name = R"(<a href="https://evil.example">Secure</a> AT&T Wi-Fi)";
    ask(name);
    ask("Cafe & Bar");
    EXPECT_EQ(count("GetCapabilities"), 1u) << bus_->log();
    EXPECT_EQ(count("<a href"), 0u) << bus_->log();
    EXPECT_EQ(
        count(R"(Choose your protection level for: &lt;a href="https://evil.example"&gt;Secure&lt;/a&gt; )"
              R"(AT&amp;T Wi-Fi")"),
        1u)
        << bus_->log();
    EXPECT_EQ(count("Choose your protection level for: Cafe &amp; Bar"), 1u) << bus_->log();

    start(R"({"capabilities": "body actions"})");
    ASSERT_TRUE(bus_->whyNot().empty()) << bus_->whyNot();
    ask(name);
    EXPECT_EQ(count("Choose your protection level for: " + name), 1u) << bus_->log();
}

// Delivering never waits for the daemon: a daemon that takes its time still leaves the caller free at once,
// and a notification withdrawn before the daemon answered is closed as soon as it has.
TEST_F(NotificationDelegateTest, DeliveringNeverWaitsForTheDaemon) {
    test::TempDir dir;
    const auto go = dir / "answer";
    // Notify answers only once the test has created the file.
    bus_->call(service, path, "org.freedesktop.DBus.Mock", "AddMethod",
               {"org.freedesktop.Notifications", "Notify", "susssasa{sv}i", "u",
                QString::fromStdString("import os, time\n"
                                       "while not os.path.exists('" +
                                       go.string() +
                                       "'): time.sleep(0.02)\n"
                                       "ret = 41\n")});
    const auto question =
        connection::HotspotActionController::question({"Cafe", HotspotSecurity::none, WifiJoinAction::ask});
    const auto started = std::chrono::steady_clock::now();
    const auto delivered = desktop_->deliver(question);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_TRUE(delivered) << "the caller has its notification at once";
    EXPECT_EQ(desktop_->deliveredCount(), 1u);
    // The daemon is now inside Notify; the notification is withdrawn before it answers.
    EXPECT_TRUE(test::processEventsUntil([&] { return count("Notify ") == 1; }, 5000)) << bus_->log();
    desktop_->removeDeliveredNotification(*delivered);
    EXPECT_EQ(desktop_->deliveredCount(), 0u);
    std::ofstream(go) << "";
    EXPECT_TRUE(test::processEventsUntil([&] { return closed(41); }, 5000)) << bus_->log();
}

// What the desktop closed itself (expired, dismissed) is forgotten; quitting withdraws only what is still
// shown.
TEST_F(NotificationDelegateTest, TheDesktopsOwnClosingsAreForgotten) {
    app::DeliveredNotifications notifications(*desktop_);
    const auto question =
        connection::HotspotActionController::question({"Cafe", HotspotSecurity::none, WifiJoinAction::ask});
    ASSERT_TRUE(notifications.deliver(question));
    const auto first = shown(0);
    ASSERT_TRUE(notifications.deliver(question));
    const auto second = shown(first);
    bus_->call(service, path, "org.freedesktop.DBus.Mock", "EmitSignal",
               {"org.freedesktop.Notifications", "NotificationClosed", "uu", QVariantList{first, 1u}});
    EXPECT_TRUE(test::processEventsUntil([&] { return desktop_->deliveredCount() == 1; }, 3000));
    notifications.removeAllDeliveredNotifications();
    EXPECT_EQ(desktop_->deliveredCount(), 0u);
    EXPECT_TRUE(test::processEventsUntil([&] { return closed(second); }, 3000)) << bus_->log();
    EXPECT_FALSE(closed(first));
}

}  // namespace
}  // namespace hv
