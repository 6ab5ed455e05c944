/*
 * Feeds made-up byte counters and times to the stall detection, so no test has to wait or needs a
 * tunnel. Each call to pass hands over a time with the received and sent totals, and its result
 * says whether sends have gone unanswered for the whole bound. The detector keeps state between
 * calls, so each sequence gets its own instance and runs in time order.
 */
#include "helper/StallWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace hv::helper {
namespace {

using namespace std::chrono_literals;

// Looks at the counters once a second with a 5-second bound: which look first finds the tunnel stalled.
TEST(StallWatchTest, FindsSendsThatGoUnanswered) {
    struct Look {
        std::uint64_t rx, tx;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;  // one a second
        int stalledAt;            // 0-based look that first reports stalled; -1: none does
    };
    // In the second case the first unanswered send is seen at look 1, so the 5-second bound is
    // reached at look 6. In the third it is seen at look 3, which gives look 8 although sends go
    // on.
    const std::vector<Case> cases = {
        {"sends answered within the bound",
         {{0, 0}, {0, 100}, {0, 200}, {0, 300}, {90, 400}, {90, 400}, {180, 500}, {180, 500}},
         -1},
        {"sends with nothing back",
         {{0, 0}, {0, 100}, {0, 200}, {0, 300}, {0, 300}, {0, 300}, {0, 300}, {0, 400}},
         6},
        {"the bound counts from the first unanswered send, not the last",
         {{50, 50}, {50, 50}, {50, 50}, {50, 148}, {50, 296}, {50, 444}, {50, 592}, {50, 740}, {50, 888}},
         8},
        {"lone keepalives are not waited on",
         {{10, 10}, {10, 42}, {10, 42}, {10, 42}, {10, 74}, {10, 74}, {10, 74}, {10, 106}, {10, 106}},
         -1},
        {"an idle tunnel", {{7, 7}, {7, 7}, {7, 7}, {7, 7}, {7, 7}, {7, 7}, {7, 7}}, -1},
        {"a new device's counters start over",
         {{0, 0}, {0, 500}, {0, 900}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallWatch watch(5s);
        const StallWatch::TimePoint start{};
        int stalledAt = -1;
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            const bool stalled = watch.pass(start + std::chrono::seconds(i), c.looks[i].rx, c.looks[i].tx);
            // Keeps the first stalled look only; later ones stay stalled and would overwrite it.
            if (stalled && stalledAt < 0) stalledAt = static_cast<int>(i);
        }
        EXPECT_EQ(stalledAt, c.stalledAt);
    }
}

TEST(StallWatchTest, AnAnswerEndsTheStall) {
    StallWatch watch(2s);
    const StallWatch::TimePoint t{};
    watch.pass(t, 0, 0);
    watch.pass(t + 1s, 0, 200);
    EXPECT_TRUE(watch.pass(t + 3s, 0, 400));
    EXPECT_FALSE(watch.pass(t + 4s, 92, 400));
    EXPECT_FALSE(watch.stalled());
    // A new wait starts with the next unanswered send.
    EXPECT_FALSE(watch.pass(t + 5s, 92, 500));
    // The wait began at 5 s: one second is below the 2-second bound, and exactly two seconds reach
    // it.
    EXPECT_FALSE(watch.pass(t + 6s, 92, 500));
    EXPECT_TRUE(watch.pass(t + 7s, 92, 500));
}

}  // namespace
}  // namespace hv::helper
