// The new-network question and the warning's click, through a notification daemon on a private bus
// (python3-dbusmock's notification_daemon template): what the daemon was asked to show, and what each answer
// does to the rules and the connection.
#include <gtest/gtest.h>

#include "MockBus.h"
#include "WifiWorld.h"
#include "connection/wifi/NotificationDelegate.h"
#include "foundation/AppNotificationName.h"
#include "platform/qt/DesktopNotificationCenter.h"

namespace hv {
namespace {

using connection::UserNotificationIdentifier;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

class NotificationDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = std::make_unique<test::MockBus>("notification_daemon", service, "hvt-wifi-notify");
        if (!bus_->whyNot().empty()) GTEST_SKIP() << bus_->whyNot();
        desktop_ = std::make_unique<DesktopNotificationCenter>(bus_->connection());
        controller_ = std::make_unique<connection::HotspotActionController>(
            connection::HotspotActionController::Dependencies{
                &world_.settings, desktop_.get(),
                [this](const Hotspot& h) { return onNetwork_ && h.ssid == "Cafe"; }, &world_.target});
        delegate_ =
            std::make_unique<connection::NotificationDelegate>(*desktop_, *controller_, &world_.center);
        updates_ =
            world_.center.addObserver(UI::updateNecesaey, [this](const Notification&) { ++updates_count_; });
    }

    // Asks the question for Cafe (open) and returns the id the daemon gave it.
    std::uint32_t ask() {
        const auto before = desktop_->deliveredCount();
        controller_->performAction({"Cafe", HotspotSecurity::none, WifiJoinAction::ask});
        EXPECT_EQ(desktop_->deliveredCount(), before + 1) << bus_->log();
        return lastId();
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
    const auto delivered = desktop_->deliver(question);
    ASSERT_TRUE(delivered);
    emitAction(delivered->deliveredId, "default");
    // Nothing observable should happen: give the signal time to arrive and be handled.
    test::processEventsUntil([] { return false; }, 500);
    EXPECT_TRUE(world_.target.calls.empty());
    EXPECT_FALSE(closed(delivered->deliveredId));
    EXPECT_EQ(test::rulesText(controller_->hotspots()), "");
}

TEST_F(NotificationDelegateTest, WarningBodyClickRemovesItAndRerunsTheScreenChoice) {
    connection::UserNotification warning;
    warning.identifier = rawValue(UserNotificationIdentifier::nonRfc1918NetworkDetected);
    warning.title = "Unsecured Wi-Fi detected";
    warning.userInfo = {{"name", "Cafe"}};
    const auto delivered = desktop_->deliver(warning);
    ASSERT_TRUE(delivered);
    click(delivered->deliveredId, "default",
          [&] { return updates_count_ == 1 && closed(delivered->deliveredId); });
}

}  // namespace
}  // namespace hv
