/*
 * Round-trips a list of addresses through encodeKillSwitchServers and decodeKillSwitchServers,
 * then feeds the decoder texts it must refuse. The decoder returns a variant holding the address
 * list on success and a string on refusal, so the tests check which alternative is held.
 */
#include "ipc/KillSwitch.h"

#include <gtest/gtest.h>

namespace hv::ipc {
namespace {

TEST(KillSwitchServersTest, AddressesSurviveTheWire) {
    const std::vector<std::string> addresses = {"192.0.2.1", "2001:db8::1", "10.0.0.255"};
    const auto decoded = decodeKillSwitchServers(encodeKillSwitchServers(addresses));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(decoded));
    EXPECT_EQ(std::get<std::vector<std::string>>(decoded), addresses);
}

// Each entry ends up in a firewall rule: only plain addresses may pass.
TEST(KillSwitchServersTest, RefusesAnythingButAListOfAddresses) {
    const std::string tooMany = [] {
        std::string list = "[";
        // The inclusive bound adds killSwitchMaximumServers + 1 entries. They are all valid
        // addresses, so the count alone must cause the refusal.
        for (std::size_t i = 0; i <= killSwitchMaximumServers; ++i)
            list += std::string(i ? "," : "") + "\"10.0.0.1\"";
        return list + "]";
    }();
    // The NUL is written as a JSON escape, so the zero byte appears only after parsing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "10.0.0.1"},
        {"an object", "{\"servers\":[]}"},
        {"a number entry", "[167772161]"},
        {"a host name", "[\"vpn.example\"]"},
        {"an address with a prefix", "[\"10.0.0.0/8\"]"},
        {"rule text after an address", "[\"10.0.0.1 accept; flush ruleset\"]"},
        {"a set of addresses", "[\"{ 10.0.0.1, 10.0.0.2 }\"]"},
        {"an embedded NUL", std::string("[\"10.0.0.1\\u0000\"]")},
        {"an empty text", "[\"\"]"},
        {"too many entries", tooMany},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::holds_alternative<std::string>(decodeKillSwitchServers(data)));
    }
}

}  // namespace
}  // namespace hv::ipc
