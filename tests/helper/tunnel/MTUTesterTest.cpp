/*
 * Checks MTUTester's search against a simulated link. A lambda stands in for the real probe: it
 * records each size asked for and lets it through up to a chosen threshold, so both the answer and
 * the path to it can be compared.
 */
#include <gtest/gtest.h>

#include "helper/MTUTester.h"

namespace hv::helper {
namespace {

struct SearchCase {
    const char* name;
    std::uint64_t threshold;  // every payload up to this size gets through
    std::optional<std::uint64_t> detected;
    std::vector<std::uint64_t> probes;  // empty: not checked
};

TEST(MTUTester, BinarySearchFindsTheLargestPayloadThatGetsThrough) {
    const auto tester = MTUTester::make("utun3", "192.0.2.1", 1420, 1000);
    ASSERT_NE(tester, nullptr);
    // After a success the next probe goes up, after a failure down, by steps of 105, 52, 26, 13,
    // 6, 3 and then 1. With threshold 1400, 1393 passes, 1406 fails, and 6 less gives 1400.
    for (const auto& c : std::vector<SearchCase>{
             {"threshold 1400", 1400, 1400, {1210, 1315, 1367, 1393, 1406, 1400, 1403, 1402, 1401}},
             {"threshold 1211",
              1211,
              1211,
              {1210, 1315, 1263, 1237, 1224, 1218, 1215, 1214, 1213, 1212, 1211, 1212}},
             {"threshold at the top", 1420, 1420, {}},
             {"threshold above the range", 9000, 1420, {}},
             {"threshold at the bottom", 1000, 1000, {}},
             {"nothing gets through", 999, std::nullopt, {}},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> probes;
        const auto detected = tester->search([&](std::uint64_t size) {
            probes.push_back(size);
            return size <= c.threshold;
        });
        EXPECT_EQ(detected, c.detected);
        if (!c.probes.empty()) {
            EXPECT_EQ(probes, c.probes);
        }
        // The checked lists take 9 and 12 probes, within these bounds.
        EXPECT_GE(probes.size(), 9u);
        EXPECT_LE(probes.size(), 13u);
    }
}

// The upper bound comes before the lower, and equal bounds are refused too. A leading "-" could
// pass for a command-line option.
TEST(MTUTester, RefusesEmptyOrUnsafeParameters) {
    EXPECT_EQ(MTUTester::make("utun3", "192.0.2.1", 1000, 1000), nullptr);
    EXPECT_EQ(MTUTester::make("utun3", "192.0.2.1", 1000, 1420), nullptr);
    EXPECT_EQ(MTUTester::make("", "192.0.2.1", 1420, 1000), nullptr);
    EXPECT_EQ(MTUTester::make("utun3", "", 1420, 1000), nullptr);
    EXPECT_EQ(MTUTester::make("utun3", "-f", 1420, 1000), nullptr);
    EXPECT_EQ(MTUTester::make("-utun3", "192.0.2.1", 1420, 1000), nullptr);
}

}  // namespace
}  // namespace hv::helper
