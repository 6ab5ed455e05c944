#include "helper/HandshakeWatch.h"

#include <gtest/gtest.h>

namespace hv::helper {
namespace {

// The watcher's passes with 10 allowed misses, as the tunnel runs it: which pass reports what.
TEST(HandshakeWatchTest, DecidesEachPass) {
    struct Case {
        std::string name;
        VPNStatus start;
        // One handshake text per pass.
        std::vector<std::string> handshakes;
        // The pass (1-based) that reports, and what; 0: no pass reports.
        int reportingPass;
        bool dead;
    };
    const std::string same = "1700000000";
    auto repeat = [](const std::string& value, int count) { return std::vector<std::string>(count, value); };
    const std::vector<Case> cases = {
        // The stored value starts empty, so the first pass that finds a time resets the count.
        {"a handshake that never moves is dead on the 11th pass", VPNStatus::revived, repeat(same, 11), 11,
         true},
        {"no key at all is dead on the 10th pass", VPNStatus::revived, repeat("", 10), 10, true},
        {"10 passes of a still handshake are not yet dead", VPNStatus::revived, repeat(same, 10), 0, false},
        {"a moving handshake stays alive",
         VPNStatus::revived,
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
         0,
         false},
        {"a tunnel never reported dead is not reported revived", VPNStatus::connected, {same}, 0, false},
        {"a dead tunnel whose handshake moves is revived on the next pass",
         VPNStatus::dead,
         {same},
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeWatch watch(10);
        VPNStatus status = c.start;
        int reportedAt = 0;
        bool reportedDead = false;
        for (std::size_t i = 0; i < c.handshakes.size(); ++i) {
            const auto pass = watch.pass(status, c.handshakes[i]);
            if (pass.changed) status = pass.status;
            if (pass.reportDead || pass.reportRevived) {
                EXPECT_EQ(reportedAt, 0) << "a second report at pass " << i + 1;
                reportedAt = static_cast<int>(i) + 1;
                reportedDead = pass.reportDead;
            }
        }
        EXPECT_EQ(reportedAt, c.reportingPass);
        if (c.reportingPass != 0) {
            EXPECT_EQ(reportedDead, c.dead);
        }
    }
}

TEST(HandshakeWatchTest, AConnectedTunnelMovesToRevivedSilentlyAndIsReportedDeadOnce) {
    HandshakeWatch watch(2);
    auto pass = watch.pass(VPNStatus::connected, "5");
    EXPECT_TRUE(pass.changed);
    EXPECT_EQ(pass.status, VPNStatus::revived);
    EXPECT_FALSE(pass.reportRevived);
    pass = watch.pass(VPNStatus::revived, "5");
    EXPECT_FALSE(pass.changed);
    pass = watch.pass(VPNStatus::revived, "5");
    EXPECT_TRUE(pass.reportDead);
    pass = watch.pass(VPNStatus::dead, "5");
    EXPECT_FALSE(pass.changed);
    EXPECT_FALSE(pass.reportDead);
    pass = watch.pass(VPNStatus::dead, "6");
    EXPECT_TRUE(pass.reportRevived);
    EXPECT_EQ(watch.misses(), 0);
}

// A stalled tunnel (it sends and hears nothing back) is dead whatever the handshake's age says, and comes
// back once the stall ends.
TEST(HandshakeWatchTest, AStallMakesTheTunnelDeadUntilItEnds) {
    HandshakeWatch watch(10);
    auto pass = watch.decide(VPNStatus::connected, true);
    EXPECT_TRUE(pass.reportDead);
    pass = watch.pass(VPNStatus::dead, "5", true);
    EXPECT_FALSE(pass.changed) << "a fresh handshake does not revive a stalled tunnel";
    pass = watch.decide(VPNStatus::dead, false);
    EXPECT_TRUE(pass.reportRevived);
    EXPECT_EQ(pass.status, VPNStatus::revived);
}

}  // namespace
}  // namespace hv::helper
