/*
 * Covers the path of the VPN settings from JSON text to a checked value and on to the text given
 * to the device. One valid set exists twice, as JSON and as a struct, and nearly every test
 * changes a single member of it and looks at the outcome. Decoding yields either settings or an
 * error with a reason, and validation yields an error or nothing. Decoding also runs the
 * validation, so a value of the right type can still be refused there.
 */
#include "helper/VPNSettings.h"

#include <gtest/gtest.h>

namespace hv::helper {
namespace {

using Json = nlohmann::json;

// Both keys are 64 lower-case hex digits, the form validation accepts. They differ, so that
// swapping them in the encoder or the device text would show.
const std::string serverKey(64, 'a');
const std::string privateKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Has to hold the same values as validSettings, because the reading test compares what is decoded
// from this with that struct. Being returned by value, each case can change its own copy.
Json validJson() {
    return Json{{"subnet", 0},
                {"prefix", "0.0.0.0"},
                {"serverKey", serverKey},
                {"privateKey", privateKey},
                {"serverIp", "203.0.113.7"},
                {"serverPort", 1337},
                {"mtu", 1380},
                {"peerIp", "10.8.0.2/32"},
                {"dnsServers", {"10.8.0.1"}}};
}

// Passes validation as it stands, so a case that changes one member is refused because of that
// member alone.
VPNSettings validSettings() {
    VPNSettings s;
    s.subnet = 0;
    s.prefix = "0.0.0.0";
    s.serverKey = serverKey;
    s.privateKey = privateKey;
    s.serverIp = "203.0.113.7";
    s.serverPort = 1337;
    s.mtu = 1380;
    s.peerIp = "10.8.0.2/32";
    s.dnsServers = {"10.8.0.1"};
    return s;
}

// The two levels of optional tell a failed read from a missing mtu: std::nullopt leaves the outer
// one empty, while an empty std::optional<std::uint64_t> fills the outer one with "no mtu".
struct DecodeCase {
    std::string name;
    std::function<void(Json&)> change;
    // nullopt: the read fails; otherwise the mtu that is read.
    std::optional<std::optional<std::uint64_t>> mtu;
};

// The mtu is the lenient member: a wrong type, a negative number or a fraction reads as none, and
// 1400.0 counts as the whole number 1400. For the other members tried here, a missing or mistyped
// value fails the whole read.
TEST(VPNSettingsTest, ReadingFollowsTheMemberRules) {
    const std::vector<DecodeCase> cases = {
        {"all members", [](Json&) {}, std::optional<std::uint64_t>(1380)},
        {"mtu missing -> none", [](Json& j) { j.erase("mtu"); }, std::optional<std::uint64_t>()},
        {"mtu null -> none", [](Json& j) { j["mtu"] = nullptr; }, std::optional<std::uint64_t>()},
        {"mtu string -> none", [](Json& j) { j["mtu"] = "1380"; }, std::optional<std::uint64_t>()},
        {"mtu negative -> none", [](Json& j) { j["mtu"] = -1; }, std::optional<std::uint64_t>()},
        {"mtu fractional -> none", [](Json& j) { j["mtu"] = 1380.5; }, std::optional<std::uint64_t>()},
        {"mtu whole float -> kept", [](Json& j) { j["mtu"] = 1400.0; }, std::optional<std::uint64_t>(1400)},
        {"dnsServers missing fails", [](Json& j) { j.erase("dnsServers"); }, std::nullopt},
        {"dnsServers with a number fails", [](Json& j) { j["dnsServers"] = {1}; }, std::nullopt},
        {"serverPort as string fails", [](Json& j) { j["serverPort"] = "1337"; }, std::nullopt},
        {"serverPort negative fails", [](Json& j) { j["serverPort"] = -1337; }, std::nullopt},
        {"subnet negative fails", [](Json& j) { j["subnet"] = -1; }, std::nullopt},
        {"subnet fractional fails", [](Json& j) { j["subnet"] = 0.5; }, std::nullopt},
        {"peerIp missing fails", [](Json& j) { j.erase("peerIp"); }, std::nullopt},
        {"privateKey as number fails", [](Json& j) { j["privateKey"] = 5; }, std::nullopt},
        {"not an object fails", [](Json& j) { j = Json::array({1}); }, std::nullopt},
        {"extra members ignored", [](Json& j) { j["extra"] = true; }, std::optional<std::uint64_t>(1380)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = validJson();
        c.change(json);
        // The default nlohmann object dumps its members sorted by name, so this also shows that
        // reading does not depend on the order used when encoding.
        const auto result = decodeVPNSettings(json.dump());
        if (!c.mtu) {
            EXPECT_TRUE(std::holds_alternative<VPNSettingsError>(result));
            continue;
        }
        // The reason is streamed only when the assertion fails, which is when the variant does
        // hold the error; std::get would throw otherwise.
        ASSERT_TRUE(std::holds_alternative<VPNSettings>(result)) << std::get<VPNSettingsError>(result).reason;
        auto expected = validSettings();
        // Only the mtu may differ from the valid set; comparing the whole struct shows that a bad
        // mtu leaves the other members as they were read.
        expected.mtu = *c.mtu;
        EXPECT_EQ(std::get<VPNSettings>(result), expected);
    }
}

TEST(VPNSettingsTest, DecodeRefusesBrokenJson) {
    // "null" is valid JSON but no object, and the last entry is not valid UTF-8. All five must
    // come back as an error value, not as an exception from the parser.
    for (const std::string data : {"", "{", "null", "{\"subnet\":0,", "\xff\xfe"}) {
        EXPECT_TRUE(std::holds_alternative<VPNSettingsError>(decodeVPNSettings(data))) << data;
    }
}

// The exact text is compared, so a changed member order or an added space fails the test. A plain
// nlohmann object would sort the names and put dnsServers first.
TEST(VPNSettingsTest, EncodesCompactInMemberOrderAndReadsBack) {
    auto settings = validSettings();
    EXPECT_EQ(
        encodeVPNSettings(settings),
        "{\"subnet\":0,\"prefix\":\"0.0.0.0\",\"serverKey\":\"" + serverKey + "\",\"privateKey\":\"" +
            privateKey +
            "\",\"serverIp\":\"203.0.113.7\",\"serverPort\":1337,\"mtu\":1380,\"peerIp\":\"10.8.0.2/32\","
            "\"dnsServers\":[\"10.8.0.1\"]}");

    // An absent mtu is left out of the text altogether, not written as null, and reads back as
    // none.
    settings.mtu.reset();
    const std::string encoded = encodeVPNSettings(settings);
    EXPECT_EQ(encoded.find("mtu"), std::string::npos);
    const auto decoded = decodeVPNSettings(encoded);
    ASSERT_TRUE(std::holds_alternative<VPNSettings>(decoded));
    EXPECT_EQ(std::get<VPNSettings>(decoded), settings);
}

TEST(VPNSettingsTest, ValidationRefusesValuesThatCouldReachACommandOrTheDevice) {
    struct Case {
        std::string name;
        std::function<void(VPNSettings&)> change;
        std::string reasonStart;  // empty: valid
    };
    // Some of these values become lines of the device text, where a newline inside a value would
    // begin another line. That is why the two-line key is refused although its first 64 characters
    // alone would pass. The base64 case has 4 + 40 = 44 characters, the length of a 32-byte key in
    // that encoding. The number cases sit just outside a limit: 33 for an IPv4 prefix length, 0
    // and 65536 for a port.
    const std::vector<Case> cases = {
        {"as sent by the application", [](VPNSettings&) {}, ""},
        {"mtu none", [](VPNSettings& s) { s.mtu.reset(); }, ""},
        {"peerIp without prefix length", [](VPNSettings& s) { s.peerIp = "10.8.0.2"; }, ""},
        {"no DNS servers", [](VPNSettings& s) { s.dnsServers.clear(); }, ""},
        {"IPv6 DNS server", [](VPNSettings& s) { s.dnsServers = {"2001:db8::1"}; }, ""},
        {"subnet 33", [](VPNSettings& s) { s.subnet = 33; }, "subnet"},
        {"prefix with length", [](VPNSettings& s) { s.prefix = "0.0.0.0/0"; }, "prefix"},
        {"upper-case key", [](VPNSettings& s) { s.serverKey = std::string(64, 'A'); }, "serverKey"},
        {"base64 key", [](VPNSettings& s) { s.serverKey = "YWJj" + std::string(40, 'a'); }, "serverKey"},
        {"key of 63 digits", [](VPNSettings& s) { s.privateKey.pop_back(); }, "privateKey"},
        {"key carrying a UAPI line",
         [](VPNSettings& s) { s.privateKey = std::string(64, 'a') + "\npublic_key=" + std::string(64, 'b'); },
         "privateKey"},
        {"server name instead of address", [](VPNSettings& s) { s.serverIp = "vpn.example.com"; },
         "serverIp"},
        {"server address with a newline", [](VPNSettings& s) { s.serverIp = "203.0.113.7\nallowed_ip=1"; },
         "serverIp"},
        {"server address as option", [](VPNSettings& s) { s.serverIp = "-6"; }, "serverIp"},
        {"port 0", [](VPNSettings& s) { s.serverPort = 0; }, "serverPort"},
        {"port 65536", [](VPNSettings& s) { s.serverPort = 65536; }, "serverPort"},
        {"mtu too small", [](VPNSettings& s) { s.mtu = 100; }, "mtu"},
        {"mtu too large", [](VPNSettings& s) { s.mtu = 65536; }, "mtu"},
        {"empty peerIp", [](VPNSettings& s) { s.peerIp = ""; }, "peerIp"},
        {"peerIp prefix length 33", [](VPNSettings& s) { s.peerIp = "10.8.0.2/33"; }, "peerIp"},
        {"peerIp with option", [](VPNSettings& s) { s.peerIp = "10.8.0.2/32 dev lo"; }, "peerIp"},
        {"DNS server with resolv.conf line", [](VPNSettings& s) { s.dnsServers = {"1.1.1.1\nsearch evil"}; },
         "dnsServers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = validSettings();
        c.change(settings);
        const auto error = validate(settings);
        if (c.reasonStart.empty()) {
            // error is dereferenced only when the expectation fails, and then it holds a value.
            EXPECT_FALSE(error) << error->reason;
        } else {
            ASSERT_TRUE(error);
            // rfind from position 0 can match only at the start, so the reason has to begin with
            // the name of the refused member.
            EXPECT_EQ(error->reason.rfind(c.reasonStart, 0), 0u) << error->reason;
            // decode applies the same check
            EXPECT_TRUE(std::holds_alternative<VPNSettingsError>(decodeVPNSettings(toJson(settings).dump())));
        }
    }
}

TEST(VPNSettingsTest, UapiConfigurationIsTheExactDeviceText) {
    auto settings = validSettings();
    EXPECT_EQ(settings.uapiConfiguration(), "private_key=" + privateKey +
                                                "\n"
                                                "listen_port=1337\n"
                                                "replace_peers=true\n"
                                                "public_key=" +
                                                serverKey +
                                                "\n"
                                                "endpoint=203.0.113.7:1337\n"
                                                "persistent_keepalive_interval=25\n"
                                                "replace_allowed_ips=true\n"
                                                "allowed_ip=0.0.0.0/0\n");

    // Validation refuses an empty peerIp, so this is set directly on the struct. It drops the
    // replace_peers line and leaves the rest.
    settings.peerIp = "";
    const std::string sevenLines = settings.uapiConfiguration();
    // Every line ends in a newline, so counting newlines counts lines: eight in the full text,
    // less one.
    EXPECT_EQ(std::count(sevenLines.begin(), sevenLines.end(), '\n'), 7);
    EXPECT_EQ(sevenLines.find("replace_peers"), std::string::npos);
}

TEST(VPNSettingsTest, PeerAddressIsThePartBeforeTheFirstSlash) {
    auto settings = validSettings();
    EXPECT_EQ(settings.peerAddress(), "10.8.0.2");
    settings.peerIp = "10.8.0.2";
    EXPECT_EQ(settings.peerAddress(), "10.8.0.2");
}

}  // namespace
}  // namespace hv::helper
