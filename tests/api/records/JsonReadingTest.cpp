/*
 * Checks the small readers and helpers that turn loosely typed input into values: JSON fields,
 * dates, protocol names, retry delays, machine model files and stored settings. The lenient
 * readers get one document per row, built by withKey, and return an empty optional for a value
 * they cannot read, while parseJson and decodeAPIProtocol fail by throwing, which decodeCatching
 * turns into a result. Tests that need files or preferences work in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "api/core/APIClientSettings.h"
#include "api/core/APIProtocol.h"
#include "api/core/JsonReading.h"
#include "api/core/MachineModel.h"
#include "api/core/RetryAfter.h"
#include "api/core/Sha512.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::api {
namespace {

// Each row: the JSON value under key "k" ("<absent>" for no key) and the expected reading.
struct Row {
    const char* value;
    std::optional<double> expected;
};

// The value is pasted in as raw JSON, so a row for a text carries its own quotes: 42 gives {"k":
// 42}, and "42" with quotes gives {"k": "42"}.
Json withKey(const char* value) {
    if (std::string_view(value) == "<absent>") return Json::object();
    return Json::parse(std::string(R"({"k": )") + value + "}");
}

// Among numbers only the integer 1 is true, among texts only "1" and lowercase "true"; other
// integers and texts read as false. Null, a missing key, fractions, arrays and objects give no
// value, so callers can tell them from false.
TEST(LenientReaders, Bool) {
    const std::pair<const char*, std::optional<bool>> rows[] = {
        {"true", true},
        {"1", true},
        {R"("1")", true},
        {R"("true")", true},
        {"false", false},
        {"0", false},
        {"2", false},
        {"-1", false},
        {R"("0")", false},
        {R"("yes")", false},
        {R"("TRUE")", false},
        {"null", std::nullopt},
        {"<absent>", std::nullopt},
        {"1.5", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(decodeLenientBool(withKey(value), "k"), expected) << value;
}

// The whole text must be a decimal integer that fits 64 signed bits: a space, a fraction or a hex
// prefix rejects it. The JSON number 18446744073709551615 exceeds the signed maximum and gives no
// value instead of wrapping to -1.
TEST(LenientReaders, Int) {
    const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
        {"42", 42},
        {R"("42")", 42},
        {R"("+42")", 42},
        {R"("-7")", -7},
        {R"(" 42")", std::nullopt},
        {R"("42 ")", std::nullopt},
        {R"("4.2")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("12345678901234567890")", std::nullopt},
        {R"("-9223372036854775808")", INT64_MIN},
        {"4.5", std::nullopt},
        {"4.0", std::nullopt},  // a float never reads as an integer
        {"true", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(decodeLenientInt(withKey(value), "k"), expected) << value;
}

// Both readers must agree on each row. Hexadecimal floats are accepted, so 0x1p4 is 1 times 2 to
// the 4th, or 16, although the integer reader rejects 0x10.
TEST(LenientReaders, DoubleAndNumber) {
    const Row rows[] = {
        {"1.5", 1.5},
        {R"("1.5")", 1.5},
        {R"("1e3")", 1000.0},
        {"3", 3.0},
        {R"("5")", 5.0},
        {R"("2.5")", 2.5},
        {R"(" 1.5")", std::nullopt},
        {R"("1.5 ")", std::nullopt},
        {R"("abc")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("5abc")", std::nullopt},
        {R"("0x1p4")", 16.0},
        {"true", std::nullopt},
        {"<absent>", std::nullopt},
    };
    for (const auto& [value, expected] : rows) {
        EXPECT_EQ(decodeLenientDouble(withKey(value), "k"), expected) << value;
        EXPECT_EQ(decodeLenientNumber(withKey(value), "k"), expected) << value;
    }
}

TEST(LenientReaders, DateAndString) {
    const auto date = decodeLenientDate(withKey(R"("2020-01-31 23:59:59")"), "k");
    ASSERT_TRUE(date);
    // The text is read as UTC: 1580515200 is midnight starting 1 February 2020, and this is one
    // second earlier.
    EXPECT_EQ(secondsSince1970(*date), 1580515199.0);
    // Only the exact layout passes, and 30 February is refused instead of rolling over into March.
    for (const char* bad : {R"("2020-01-31T23:59:59")", R"("2020-01-31 23:59:59.5")", "1580515199", "null",
                            "<absent>", R"("2020-02-30 10:00:00")"}) {
        EXPECT_FALSE(decodeLenientDate(withKey(bad), "k")) << bad;
    }
    EXPECT_EQ(decodeLenientString(withKey(R"("x")"), "k"), "x");
    EXPECT_FALSE(decodeLenientString(withKey("5"), "k"));
}

TEST(JsonParsing, LowercasedKeysMatchAnyCapitalisationAtEveryDepth) {
    // Keys are lowercased inside nested objects and arrays, including the non-ASCII Ä, while
    // values such as DE keep their case.
    const Json answer = parseJson(
        R"([{"CountryCode": "DE", "Location": {"COUNTRYCODE": "FR", "ÄRGER": 1}, "x_Y": [{"Ab": 1}]}])",
        KeyStrategy::lowercased);
    EXPECT_EQ(answer[0]["countrycode"], "DE");
    EXPECT_EQ(answer[0]["location"]["countrycode"], "FR");
    EXPECT_EQ(answer[0]["location"]["ärger"], 1);
    EXPECT_EQ(answer[0]["x_y"][0]["ab"], 1);
    // Keys equal after lowercasing: the last one wins.
    EXPECT_EQ(parseJson(R"({"Id": 1, "ID": 2})", KeyStrategy::lowercased)["id"], 2);
    auto broken = decodeCatching([] { return parseJson("{\"a\": ", KeyStrategy::lowercased); });
    EXPECT_FALSE(broken.ok());
}

TEST(SupportOperations, Sha512HexOfEmptyText) {
    EXPECT_EQ(sha512Hex(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    // 512 bits at four per hex digit make 128 characters.
    EXPECT_EQ(sha512Hex("198.51.100.4").size(), 128u);
}

TEST(SupportOperations, MachineModelTrimsControlCharacters) {
    test::TempDir dir;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    // The explicit length of 23 keeps the NUL after the 22 visible characters. Without it the
    // string would end before the NUL and the trimming would go untested.
    const auto deviceTree = write("model", std::string("Raspberry Pi 4 Model B\0", 23));
    // Paths are tried in order, and a missing file is passed over for the next one.
    EXPECT_EQ(machineModel({dir / "missing", deviceTree}), "Raspberry Pi 4 Model B");
    EXPECT_EQ(machineModel({write("dmi", "ThinkPad X1\n")}), "ThinkPad X1");
    EXPECT_FALSE(machineModel({dir / "missing"}));
    // These bytes are not valid UTF-8, so the file yields no model.
    EXPECT_FALSE(machineModel({write("bad", "\xff\xfe")}));
}

TEST(SupportOperations, RandomIdIsDrawnOnceAndKept) {
    test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    APIClientSettings settings(defaults);
    const std::string first = settings.randomId();
    const auto value = parseDecimalInt(first);
    ASSERT_TRUE(value);
    EXPECT_GE(*value, 1);
    EXPECT_LE(*value, 100);
    // A second read must return the stored id, not a new draw from 1 to 100.
    EXPECT_EQ(settings.randomId(), first);
    EXPECT_EQ(defaults.string("randomId"), first);

    // Whatever is stored is returned as it stands; it is neither parsed nor replaced by a fresh
    // number.
    defaults.set("randomId", "not-a-number");
    EXPECT_EQ(settings.randomId(), "not-a-number");
}

// The shared settings follow the standard user defaults when they are replaced: the first store is gone by
// then, and reading it would use freed memory.
TEST(SupportOperations, SharedSettingsFollowReplacedStandardDefaults) {
    test::TempDir dir;
    auto first = std::make_shared<UserDefaults>(dir / "first.json");
    first->set("randomId", "7");
    UserDefaults::setStandard(first);
    // This read has to come before the replacement, so that the shared settings have already used
    // the first store when it goes away.
    EXPECT_EQ(APIClientSettings::shared().randomId(), "7");

    // Gives up the test's own reference, so that it does not keep the first store alive past the
    // replacement.
    first.reset();
    auto second = std::make_shared<UserDefaults>(dir / "second.json");
    second->set("randomId", "42");
    UserDefaults::setStandard(second);
    EXPECT_EQ(APIClientSettings::shared().randomId(), "42");
    UserDefaults::setStandard(nullptr);
}

TEST(SupportOperations, RetryAfterSeconds) {
    // Unusable values fall back to 60 seconds, and usable ones are capped at 86400, one day. The
    // largest unsigned 64-bit number still parses and is capped, while the longer run of nines
    // overflows and gets 60.
    const std::pair<std::optional<std::string>, std::uint64_t> rows[] = {
        {std::nullopt, 60},
        {"", 60},
        {"120", 120},
        {"+30", 30},
        {"-0", 0},
        {"0", 0},
        {"-5", 60},
        {"abc", 60},
        {"1.5", 60},
        {" 10", 60},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
        {"99999999999999999999", 60},
        {"86401", 86400},
        {"18446744073709551615", 86400},
    };
    for (const auto& [value, expected] : rows)
        EXPECT_EQ(retryAfterSeconds(value), expected) << value.value_or("<none>");

    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "x"},
                                                                      {"Retry-After", "7"}};
    EXPECT_EQ(caseInsensitiveHeader(headers, "retry-after"), "7");
    EXPECT_FALSE(caseInsensitiveHeader(headers, "ETag"));
}

TEST(ProtocolVocabulary, RawValuesAndNames) {
    // The raw value of ikev2 is ipsec, so the enumerator's own name is not accepted, either here
    // or when decoding from JSON.
    EXPECT_FALSE(apiProtocolFromRawValue("ikev2"));
    EXPECT_EQ(apiProtocolFromRawValue("ipsec"), APIProtocol::ikev2);
    EXPECT_FALSE(apiProtocolFromRawValue(displayName(APIProtocol::wireguard)));
    EXPECT_EQ(displayName(APIProtocol::wireguard).size(), 11u);
    EXPECT_EQ(displayName(APIProtocol::openvpn_tcp), "Not Supported");
    EXPECT_EQ(interfacePrefix(APIProtocol::auto_), "utun");
    EXPECT_EQ(interfacePrefix(APIProtocol::ikev2), "ipsec");
    EXPECT_EQ(decodeAPIProtocol(Json("ipsec")), APIProtocol::ikev2);
    EXPECT_FALSE(decodeCatching([] { return decodeAPIProtocol(Json("ikev2")); }).ok());
    EXPECT_EQ(availableProtocols(), (std::vector{APIProtocol::ikev2, APIProtocol::wireguard}));
}

}  // namespace
}  // namespace hv::api
