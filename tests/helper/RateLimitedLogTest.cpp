/*
 * Sends 50 lines at once through a log limited to 3 per 200 ms, then one more after the window has
 * passed, and checks what reaches the sink.
 */
#include "helper/RateLimitedLog.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv::helper {
namespace {

TEST(RateLimitedLogTest, WritesABurstThenCountsWhatItDroppedInTheNextWindow) {
    std::vector<std::string> lines;
    RateLimitedLog log([&](const std::string& line) { lines.push_back(line); }, 3,
                       std::chrono::milliseconds(200));
    for (int i = 0; i < 50; ++i) log.log("refused " + std::to_string(i));
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1", "refused 2"}));
    // Outlasts the 200 ms window, so the next line opens a new one and carries the count: 50 - 3 =
    // 47.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    log.log("refused 50");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "refused 50 (47 similar lines dropped)");
}

}  // namespace
}  // namespace hv::helper
