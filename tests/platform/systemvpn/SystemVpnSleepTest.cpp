// The IKEv2 profile's disconnect-on-sleep: logind (python3-dbusmock's template on a private bus) announces
// sleep and wake, the application's sleep watcher passes them on, and the system VPN configuration takes its
// tunnel down before the machine sleeps and leaves it to on-demand after the wake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/qt/LogindSleepWatcher.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "support/TempDir.h"
#include "support/qt/MockLogind.h"
#include "support/qt/QtTestApp.h"
#include "vpncore/FakeIpsecDaemon.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// configure() hands this to the configuration as its retry interval and idle() waits five times as
// long, so one change here keeps both in step.
constexpr auto kOnDemandRetry = 200ms;

// Statuses are recorded as words so that a failed list comparison prints readable text. The switch
// has no default, which lets a compiler warn about an enumerator it misses.
const char* statusName(SystemVpnStatus status) {
    switch (status) {
        case SystemVpnStatus::invalid:
            return "invalid";
        case SystemVpnStatus::disconnected:
            return "disconnected";
        case SystemVpnStatus::connecting:
            return "connecting";
        case SystemVpnStatus::connected:
            return "connected";
        case SystemVpnStatus::reasserting:
            return "reasserting";
        case SystemVpnStatus::disconnecting:
            return "disconnecting";
    }
    return "?";
}

// A test creates the watcher, which posts into center_, then calls configure(), whose
// configuration uses the same center, and then starts the tunnel. Status changes come back through
// the default center and collect in statuses_.
class SystemVpnSleepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::qtApp();
        logind_ = std::make_unique<test::MockLogind>();
        // GoogleTest runs TearDown() even after a skip or a fatal failure here, so TearDown() has
        // to cope with members that were not set yet.
        if (logind_->toolsMissing()) GTEST_SKIP() << logind_->whyNot().toStdString();
        ASSERT_TRUE(logind_->whyNot().isEmpty()) << logind_->whyNot().toStdString();
        MainQueue::install(&queue_);
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        // Service and account must be the pair that configure() passes to persistentReference().
        SecretStore::shared().write({"vpn", "account-token", "token-secret", "", ""});
        statusToken_ = NotificationCenter::defaultCenter().addObserver(
            SystemVpnConfiguration::statusDidChangeNotification, [this](const Notification& n) {
                // The default center is shared, hence the check of the sender. Nothing is recorded
                // while vpn_ is null, which includes its destruction: reset() nulls the pointer
                // before it deletes the object.
                if (vpn_ && n.object == &vpn_->connection())
                    statuses_.push_back(statusName(vpn_->connection().status()));
            });
    }
    void TearDown() override {
        // The configuration goes first, while the queue, the secret store and the daemon it was
        // given still exist.
        vpn_.reset();
        statusToken_.reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
        logind_.reset();
    }

    // A saved, enabled profile with the two switches.
    void configure(bool disconnectOnSleep, bool onDemand) {
        SystemVpnConfiguration::Options options;
        options.profilePath = dir_ / "ikev2-profile.json";
        options.daemon = daemon_;
        options.queue = &queue_;
        // Has to be the center the LogindSleepWatcher gets; with another one the sleep and the
        // wake would not arrive.
        options.workspaceCenter = &center_;
        options.onDemandRetryInterval = kOnDemandRetry;
        vpn_ = std::make_unique<SystemVpnConfiguration>(options);
        Ikev2ProtocolSettings settings;
        settings.serverAddress = "192.0.2.1";
        settings.remoteIdentifier = "vpn.test";
        settings.username = "account-token";
        settings.passwordReference = SecretStore::persistentReference("vpn", "account-token");
        settings.disconnectOnSleep = disconnectOnSleep;
        vpn_->profile().protocolConfiguration = settings;
        vpn_->profile().enabled = true;
        vpn_->profile().onDemandEnabled = onDemand;
        // The rule is there in each case, so profiles with and without on-demand differ in the
        // switch alone.
        vpn_->profile().onDemandRules = std::vector<OnDemandRule>{OnDemandRule{}};
        bool saved = false;
        vpn_->saveToPreferences([&](auto error) { saved = !error; });
        ASSERT_TRUE(test::processEventsUntil([&] { return saved; }));
    }

    void prepareForSleep(bool start) { ASSERT_TRUE(logind_->prepareForSleep(start)); }

    SystemVpnStatus status() const { return vpn_->connection().status(); }
    // Lets the event loop run for a while, long enough for several on-demand retries.
    static void idle() {
        // The condition is never met, so the wait runs to its limit of 5 * 200 = 1000 ms.
        test::processEventsUntil([] { return false; }, 5 * kOnDemandRetry.count());
    }

    test::TempDir dir_;
    std::unique_ptr<test::MockLogind> logind_;
    QtMainQueue queue_;
    NotificationCenter center_;
    std::shared_ptr<vpncore::test::FakeIpsecDaemon> daemon_ =
        std::make_shared<vpncore::test::FakeIpsecDaemon>();
    std::unique_ptr<SystemVpnConfiguration> vpn_;
    NotificationCenter::Token statusToken_;
    std::vector<std::string> statuses_;
};

TEST_F(SystemVpnSleepTest, TheProfileDecidesWhetherSleepTakesTheTunnelDownAndOnDemandBringsItBackAfterWake) {
    struct Case {
        std::string name;
        bool disconnectOnSleep;
        bool onDemand;
        std::vector<std::string> asleep;  // statuses from the start until the machine sleeps
        std::vector<std::string> awake;   // the statuses added after the wake
    };
    // The list opens with "disconnected" because recording begins before the profile is saved, not
    // at the start of the tunnel.
    const std::vector<std::string> up = {"disconnected", "connecting", "connected"};
    // Takes its first list by value, so up and c.asleep stay as they are when something is
    // appended.
    const auto with = [](std::vector<std::string> list, std::vector<std::string> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    for (const auto& c : {
             Case{"disconnects on sleep, on-demand reconnects after the wake",
                  true,
                  true,
                  with(up, {"disconnecting", "disconnected"}),
                  {"connecting", "connected"}},
             Case{"disconnects on sleep and stays down without on-demand",
                  true,
                  false,
                  with(up, {"disconnecting", "disconnected"}),
                  {}},
             Case{"a profile that keeps the tunnel over sleep", false, true, up, {}},
         }) {
        SCOPED_TRACE(c.name);
        // A new daemon starts its call counts at zero for each case. It has to be in place before
        // configure(), which copies the pointer into the options.
        daemon_ = std::make_shared<vpncore::test::FakeIpsecDaemon>();
        statuses_.clear();
        LogindSleepWatcher watcher(logind_->connection(), center_, 0ms);
        // Without this check the case that keeps its tunnel would pass even if no signal were
        // heard.
        ASSERT_TRUE(watcher.isWatching());
        configure(c.disconnectOnSleep, c.onDemand);
        ASSERT_EQ(vpn_->connection().startVPNTunnel(), std::nullopt);
        ASSERT_TRUE(test::processEventsUntil([&] { return status() == SystemVpnStatus::connected; }));

        prepareForSleep(true);
        if (c.disconnectOnSleep) {
            ASSERT_TRUE(test::processEventsUntil([&] { return status() == SystemVpnStatus::disconnected; }));
        }
        // Asleep, on-demand holds back.
        idle();
        EXPECT_THAT(statuses_, ElementsAreArray(c.asleep));
        EXPECT_EQ(daemon_->count("terminate"), c.disconnectOnSleep ? 1 : 0);
        // Still the one exchange of the start: five retry intervals have passed without on-demand
        // beginning another.
        EXPECT_EQ(daemon_->count("initiate"), 1);

        prepareForSleep(false);
        // A fixed wait rather than one for "connected", because two of the cases expect that
        // nothing happens.
        idle();
        EXPECT_THAT(statuses_, ElementsAreArray(with(c.asleep, c.awake)));
        // The start's exchange plus one reconnect makes 2; where no status follows the wake it
        // stays at 1.
        EXPECT_EQ(daemon_->count("initiate"), c.awake.empty() ? 1 : 2);
        // Ends the configuration before the watcher leaves scope and before the next case replaces
        // the daemon and clears the statuses.
        vpn_.reset();
    }
}

TEST_F(SystemVpnSleepTest, OnDemandRetriesWaitForTheWake) {
    // Takes the daemon's mutex because an attempt may be reading the failure on another thread.
    const auto failInitiate = [&](std::optional<std::string> failure) {
        std::lock_guard lock(daemon_->mutex);
        daemon_->initiateFailure = std::move(failure);
    };
    failInitiate("no answer from the server");
    LogindSleepWatcher watcher(logind_->connection(), center_, 0ms);
    configure(true, true);
    // The attempt fails, and on-demand keeps trying until the machine sleeps.
    ASSERT_EQ(vpn_->connection().startVPNTunnel(), std::nullopt);
    // The first exchange belongs to the start, so a second one proves that on-demand is retrying.
    ASSERT_TRUE(test::processEventsUntil([&] { return daemon_->count("initiate") >= 2; }));

    prepareForSleep(true);
    // Lets the sleep signal arrive and an attempt already under way be counted before the baseline
    // is taken.
    test::processEventsUntil([] { return false; }, 100);
    const int attempts = daemon_->count("initiate");
    idle();
    EXPECT_EQ(daemon_->count("initiate"), attempts) << "on-demand kept trying while asleep";
    EXPECT_EQ(status(), SystemVpnStatus::disconnected);

    // The failure is lifted before the wake and the test does not start the tunnel again, so only
    // on-demand can bring it to connected.
    failInitiate(std::nullopt);
    prepareForSleep(false);
    EXPECT_TRUE(test::processEventsUntil([&] { return status() == SystemVpnStatus::connected; }));
}

}  // namespace
}  // namespace hv
