// The bandwidth monitor's session rules on the virtual clock, over scripted interface counters.
#include <gtest/gtest.h>

#include <any>
#include <vector>

#include "analytics/KPITracker.h"
#include "connection/BandwidthMonitor.h"
#include "foundation/AppNotificationName.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv::connection {
namespace {

using namespace std::chrono_literals;
using vpncore::VpnConnectionStatus;

// Counters the test moves by hand; records the prefixes it was asked for.
class ScriptedCounters : public InterfaceCounters {
  public:
    // Returns running totals, as the scripted interface would report them, not differences;
    // subtracting the session's start is left to the monitor. Counting the calls lets a test prove
    // that no sample was taken, which the usage alone cannot show.
    BandwidthUsage read(std::string_view prefix) override {
        prefixes.emplace_back(prefix);
        ++reads;
        return BandwidthUsage(received, sent);
    }
    std::uint64_t received = 0, sent = 0;
    int reads = 0;
    std::vector<std::string> prefixes;
};

class BandwidthMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        monitor_ = BandwidthMonitor::create({&loop_.loop(), &center_, &defaults_, counters_});
    }
    // The value goes in as a std::any holding exactly a VpnConnectionStatus, because a string or
    // an int under the same key is ignored, as a later test checks.
    void post(VpnConnectionStatus status) {
        center_.post(VPN::statusChanged, nullptr, {{BandwidthMonitor::statusKey, std::any(status)}});
    }
    // Moves the counters only. The reported usage follows at the monitor's next sample, so tests
    // normally advance the loop by a second before checking it.
    void traffic(std::uint64_t down, std::uint64_t up) {
        counters_->received += down;
        counters_->sent += up;
    }
    BandwidthUsage usage() const { return monitor_->sessionUsage(); }

    hv::test::VirtualRunLoop loop_;
    hv::test::TempDir dir_;
    // Built from dir_, so it has to stay declared after it.
    UserDefaults defaults_{dir_.path() / "prefs.json"};
    NotificationCenter center_;
    std::shared_ptr<ScriptedCounters> counters_ = std::make_shared<ScriptedCounters>();
    // Declared last so that this reference is dropped first, while the loop, centre and defaults
    // that the monitor received as plain pointers still exist.
    std::shared_ptr<BandwidthMonitor> monitor_;
};

TEST_F(BandwidthMonitorTest, CountsFromTheFirstConnectedAndIgnoresASecond) {
    // Non-zero starting totals expose a monitor that reports raw counters: after the traffic below
    // they read 6000 and 800, and only subtracting 5000 and 700 gives 1000 and 100.
    counters_->received = 5000, counters_->sent = 700;  // bytes from before the tunnel
    post(VpnConnectionStatus::connected);
    const auto session = monitor_->configId();
    ASSERT_TRUE(session);
    traffic(1000, 100);
    loop_.advance(1s);
    EXPECT_EQ(usage(), BandwidthUsage(1000, 100));

    post(VpnConnectionStatus::connected);
    // The same id means the session was not restarted. A restart would take 6000 and 800 as the
    // new start and report 500 and 50 below instead of 1500 and 150.
    EXPECT_EQ(monitor_->configId(), session);
    traffic(500, 50);
    loop_.advance(1s);
    EXPECT_EQ(usage(), BandwidthUsage(1500, 150));
}

TEST_F(BandwidthMonitorTest, DisconnectKeepsTheLastUsageAndTheNextSessionStartsAtZero) {
    post(VpnConnectionStatus::connected);
    traffic(2000, 300);
    loop_.advance(1s);
    post(VpnConnectionStatus::disconnected);
    EXPECT_FALSE(monitor_->configId());
    // Does two jobs: the old usage must not absorb these bytes, and they move the counters to
    // 11999 and 10299, which the next session has to take as its own zero.
    traffic(9999, 9999);
    loop_.advance(5s);
    EXPECT_EQ(usage(), BandwidthUsage(2000, 300));

    post(VpnConnectionStatus::connected);
    EXPECT_EQ(usage(), BandwidthUsage(0, 0));
    traffic(10, 20);
    loop_.advance(1s);
    EXPECT_EQ(usage(), BandwidthUsage(10, 20));
}

TEST_F(BandwidthMonitorTest, SamplesOncePerSecondOnlyWhileConnected) {
    loop_.advance(10s);
    EXPECT_EQ(counters_->reads, 0);
    post(VpnConnectionStatus::connected);
    EXPECT_EQ(counters_->reads, 2);  // starting counters and the first sample
    loop_.advance(10s);
    // Two reads on connecting plus one for each of the ten seconds.
    EXPECT_EQ(counters_->reads, 12);
    // These statuses neither end the session nor cause an extra read: after them, three seconds
    // add exactly three reads, from 12 to 15.
    for (auto other :
         {VpnConnectionStatus::connecting, VpnConnectionStatus::reasserting,
          VpnConnectionStatus::disconnecting, VpnConnectionStatus::dead, VpnConnectionStatus::invalid}) {
        post(other);
    }
    loop_.advance(3s);
    EXPECT_EQ(counters_->reads, 15);
}

TEST_F(BandwidthMonitorTest, CountsTheInterfacesOfTheSelectedProtocol) {
    struct Row {
        const char* stored;
        const char* prefix;
    };
    // A missing or unknown setting falls back to ipsec, while "auto" counts the same interfaces as
    // "wireguard".
    for (const Row row : {Row{nullptr, "ipsec"}, Row{"nonsense", "ipsec"}, Row{"ipsec", "ipsec"},
                          Row{"wireguard", "utun"}, Row{"auto", "utun"}}) {
        SCOPED_TRACE(row.stored ? row.stored : "(none)");
        if (row.stored)
            defaults_.set("selectedProtocol", row.stored);
        else
            defaults_.remove("selectedProtocol");
        counters_->prefixes.clear();
        post(VpnConnectionStatus::connected);
        loop_.advance(1s);
        // Ends the session so that the next row's connected starts a new one and picks up the new
        // setting; without this it would be ignored as a second connected.
        post(VpnConnectionStatus::disconnected);
        // The loop below would pass without checking anything if no prefix had been recorded.
        ASSERT_FALSE(counters_->prefixes.empty());
        for (const auto& prefix : counters_->prefixes) EXPECT_EQ(prefix, row.prefix);
    }
}

TEST_F(BandwidthMonitorTest, SleepPausesAndWakeCarriesOnWithTheSameStart) {
    post(VpnConnectionStatus::connected);
    const auto session = monitor_->configId();
    traffic(100, 10);
    // The loop has not advanced since the traffic, so the 100 and 10 expected next can only come
    // from a sample taken while handling this notification.
    center_.post(analytics::WorkspaceNotification::willSleep);
    EXPECT_EQ(usage(), BandwidthUsage(100, 10));  // the last sample before sleeping
    // Taken after willSleep because handling that notification reads the counters itself.
    const int readsAsleep = counters_->reads;
    traffic(50, 5);
    loop_.advance(30s);
    EXPECT_EQ(counters_->reads, readsAsleep);
    EXPECT_EQ(usage(), BandwidthUsage(100, 10));

    // Waking keeps the session's starting counters, so the 50 and 5 bytes moved during sleep show
    // up in the next sample: 100 + 50 and 10 + 5.
    center_.post(analytics::WorkspaceNotification::didWake);
    EXPECT_EQ(monitor_->configId(), session);
    loop_.advance(1s);
    EXPECT_EQ(usage(), BandwidthUsage(150, 15));
}

TEST_F(BandwidthMonitorTest, DisconnectWhileAsleepStopsTheSession) {
    post(VpnConnectionStatus::connected);
    center_.post(analytics::WorkspaceNotification::willSleep);
    // Arrives between sleep and wake, so didWake finds no session to resume and must not start the
    // timer again.
    post(VpnConnectionStatus::disconnected);
    center_.post(analytics::WorkspaceNotification::didWake);
    const int reads = counters_->reads;
    loop_.advance(5s);
    EXPECT_EQ(counters_->reads, reads);
    EXPECT_FALSE(monitor_->isSampling());
}

TEST_F(BandwidthMonitorTest, CountersThatWentBackwardsReadAsZero) {
    counters_->received = 1000, counters_->sent = 1000;
    post(VpnConnectionStatus::connected);
    counters_->received = 10;  // the interface was created again
    // This counter did grow, by 1000, yet zero is expected for both: one direction going backwards
    // voids the whole sample. Plain unsigned subtraction of 10 - 1000 would wrap to a huge number.
    counters_->sent = 2000;
    loop_.advance(1s);
    EXPECT_EQ(usage(), BandwidthUsage(0, 0));
}

TEST_F(BandwidthMonitorTest, ATimerOfAnotherSessionChangesNothing) {
    post(VpnConnectionStatus::connected);
    traffic(10, 1);
    loop_.advance(1s);
    // The id does not match the running session. Usage then stays at 10 and 1 despite new traffic
    // and three more seconds, so a timer with a foreign id records nothing, and the session's
    // previous timer does not go on beside it.
    monitor_->startBackgroundTimer("an earlier session");
    traffic(99, 9);
    loop_.advance(3s);
    EXPECT_EQ(usage(), BandwidthUsage(10, 1));
}

TEST_F(BandwidthMonitorTest, NotificationsWithoutAStatusAreIgnored) {
    center_.post(VPN::statusChanged);
    // The key is right but the type is wrong: the text "connected" is not converted to a status,
    // nor is the number in the next post.
    center_.post(VPN::statusChanged, nullptr,
                 {{BandwidthMonitor::statusKey, std::any(std::string("connected"))}});
    center_.post(VPN::statusChanged, nullptr, {{BandwidthMonitor::statusKey, std::any(3)}});
    EXPECT_FALSE(monitor_->configId());
    EXPECT_EQ(counters_->reads, 0);
}

TEST_F(BandwidthMonitorTest, ReadersOnOtherThreadsSeeWholeSamples) {
    post(VpnConnectionStatus::connected);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const auto u = monitor_->sessionUsage();
            // Traffic moves in a fixed 10 to 1 ratio, so a whole sample satisfies this equation,
            // zero included. A mix of two samples, such as 20 received with 1 sent, breaks it.
            if (u.received != u.sent * 10) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        traffic(10, 1);
        loop_.advance(1s);
    }
    stop = true;
    // Joined before torn is checked, so the count is final, and before the atomics the thread
    // refers to go out of scope.
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(usage(), BandwidthUsage(20000, 2000));
}

TEST_F(BandwidthMonitorTest, AMonitorThatIsGoneStopsItsTimer) {
    post(VpnConnectionStatus::connected);
    monitor_.reset();
    loop_.advance(3s);
    // Checked after three seconds, which lets a tick that was already due run first; no deadline
    // left means that the timer did not rearm itself.
    EXPECT_FALSE(loop_.loop().nextDeadline());
}

}  // namespace
}  // namespace hv::connection
