/*
 * Checks the text made for a logged value: the type name and the streamed value, or "= nil" for an
 * empty optional. The text function is tested directly, then the macro once through a log capture.
 */
#include <gtest/gtest.h>

#include "log/LogValue.h"
#include "support/LogCapture.h"

namespace hv::log {
namespace {

// A type of the test's own, which shows that a stream operator is enough to log it under its own
// name.
struct Port {
    int number;
};
std::ostream& operator<<(std::ostream& out, const Port& port) {
    return out << "port " << port.number;
}

TEST(ValueRecords, NameTheTypeAndDescribeTheValueOrSayNil) {
    EXPECT_EQ(valueRecordText(std::string("utun3")), "= String: utun3");
    EXPECT_EQ(valueRecordText(1420), "= Int: 1420");
    EXPECT_EQ(valueRecordText(true), "= Bool: true");
    EXPECT_EQ(valueRecordText(2.5), "= Double: 2.5");
    EXPECT_EQ(valueRecordText(Port{51820}), "= Port: port 51820");
    EXPECT_EQ(valueRecordText(std::optional<int>()), "= nil");
    // A filled optional is unwrapped, so the record names Int and not the optional.
    EXPECT_EQ(valueRecordText(std::optional<int>(7)), "= Int: 7");

    test::LogCapture capture;
    HV_LOG_VALUE(LogLevel::debug, std::optional<std::string>());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], "= nil");
}

}  // namespace
}  // namespace hv::log
