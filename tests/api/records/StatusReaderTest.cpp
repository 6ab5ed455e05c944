// The status answer read straight into the record against the general decoder (a document and
// Status::fromJson): the same record, or the same error, for the usual shape and for every deviation from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/model/Status.h"

namespace hv::api {
namespace {

// Parsing sits inside the wrapped call together with decoding, so malformed or empty text becomes
// an error result that can be compared like any other.
DecodeResult<Status> generalDecode(std::string_view text) {
    return decodeCatching([&] { return Status::fromJson(parseJson(text)); });
}

// Every field of the record, and whether the probe list ends with the one shared default probe.
std::string describe(const DecodeResult<Status>& result) {
    // A failed result has no record to describe. Its kind, path and message are written out
    // instead, so that the two decoders must fail in the same way and not merely both fail.
    if (!result.ok()) {
        const auto& e = result.error();
        return "error " + std::to_string(static_cast<int>(e.kind)) + " " + e.codingPath + " " + e.description;
    }
    const Status& s = result.value();
    // The build number is optional and prints as -1 when absent.
    const auto& mac = s.minVersion.mac;
    // Configuration and settings are followed without a null check. That relies on a decoded
    // status having both even if the answer omits them, as in the "no configuration" and "settings
    // null" rows.
    const auto& probes = s.consumerConfiguration->settings->captiveEndpoints;
    // The fields are joined into one line, so a mismatch shows the whole record. The probe list is
    // tested for being empty before its last entry is looked at.
    std::string text = "id=" + std::to_string(s.id) + " cached=" + std::to_string(s.cached) + " ip=" + s.ip +
                       " min=" + std::to_string(mac.major) + "." + std::to_string(mac.minor) + "." +
                       std::to_string(mac.revision) + "." + std::to_string(mac.build.value_or(-1)) +
                       " interval=" + std::to_string(s.statusUpdateInterval) +
                       " configuration=" + s.consumerConfiguration->toJson().dump() + " sharedDefault=" +
                       std::to_string(!probes.empty() && probes.back() == defaultCaptiveEndpoint());
    text += " location=" + (s.location
                                ? s.location->toJson().dump() + " city=" + s.location->city.value_or("<none>")
                                : std::string("<none>"));
    return text;
}

// Unknown members of several kinds are placed at each level, since the direct reader has to step
// over them without losing its place. Rows edit this text by literal search, which makes spacing
// and order matter: the address occurs twice, and the "address null" row relies on the first one
// belonging to "realip".
const std::string kUsualStatus =
    R"({"realip": "203.0.113.7", "required_client_versions": {"mac_8": "b8.4.1b", "win": {"x": [1]}},
    "status_update_interval": 1200, "extra": [{"a": null}, 2, "three"],
    "consumer_configuration": {"macos_settings": {"captiveEndpoints": [
        {"url": "http://a.example.test", "expectedResponse": "A", "weight": 3},
        {"url": "http://b.example.test", "expectedResponse": "B"}], "other": {"y": true}}, "windows": 1},
    "location": {"ip": "203.0.113.7", "countryname": "Germany", "countrycode": "DE", "city": "Berlin",
                 "latitude": 52.5, "longitude": 13, "isp": {"name": "x"}}})";

// `text` with `from` replaced by `to` (the first occurrence).
std::string withReplaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // Reports a pattern that no longer occurs; otherwise the row would run on the unchanged text
    // and could pass without testing anything.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(StatusReader, GivesWhatTheGeneralDecoderGives) {
    struct Row {
        const char* name;
        std::string text;
        // False covers two situations: text that the general decoder rejects, and text it accepts
        // in a form the direct reader leaves to it, such as a repeated key.
        bool readDirectly;  // the usual shape: read without a document
    };
    // These fragments are shared by several rows. The last two end with an open bracket, so a row
    // can insert another value and let the old contents follow under an unused key with the
    // brackets still balanced.
    const std::string interval = "\"status_update_interval\": 1200";
    const std::string location = "\"location\": {";
    const std::string probes = "\"captiveEndpoints\": [";
    const std::vector<Row> rows = {
        {"usual shape, members passed over at every level", kUsualStatus, true},
        {"only the required members",
         R"({"realip": "198.51.100.1", "required_client_versions": {"mac_8": "9"}})", true},
        {"interval as text", withReplaced(kUsualStatus, interval, "\"status_update_interval\": \"900.5\""),
         true},
        {"interval not a number", withReplaced(kUsualStatus, interval, "\"status_update_interval\": \" 9\""),
         true},
        {"interval a Boolean", withReplaced(kUsualStatus, interval, "\"status_update_interval\": true"),
         true},
        {"interval null", withReplaced(kUsualStatus, interval, "\"status_update_interval\": null"), true},
        {"interval a large unsigned number",
         withReplaced(kUsualStatus, interval, "\"status_update_interval\": 18446744073709551615"), true},
        {"no configuration", withReplaced(kUsualStatus, "\"consumer_configuration\": {", "\"c\": {"), true},
        {"configuration a number",
         withReplaced(kUsualStatus, "\"consumer_configuration\": {",
                      "\"consumer_configuration\": 5, \"c\": {"),
         true},
        {"settings null",
         withReplaced(kUsualStatus, "\"macos_settings\": {", "\"macos_settings\": null, \"m\": {"), true},
        {"probes not a list", withReplaced(kUsualStatus, probes, "\"captiveEndpoints\": 7, \"p\": ["), true},
        {"no probes", withReplaced(kUsualStatus, probes, "\"p\": ["), true},
        {"location null", withReplaced(kUsualStatus, location, "\"location\": null, \"l\": {"), true},
        {"city and position null",
         withReplaced(withReplaced(kUsualStatus, "\"Berlin\"", "null"), "\"latitude\": 52.5",
                      "\"latitude\": null"),
         true},
        {"escapes and non-ASCII text",
         withReplaced(withReplaced(kUsualStatus, "http://a.example.test", R"(http:\/\/a.example.test\u00e9)"),
                      "\"Berlin\"", "\"M\u00fcnchen \u20ac \\ud83d\\ude00\""),
         true},
        {"an escaped key", withReplaced(kUsualStatus, "\"realip\"", R"("real\u0069p")"), true},
        {"an integer beyond 64 bits",
         withReplaced(kUsualStatus, interval, "\"status_update_interval\": 18446744073709551616"), true},
        {"a number beyond a double", withReplaced(kUsualStatus, "\"latitude\": 52.5", "\"latitude\": -1e400"),
         false},
        {"members nested deeply",
         withReplaced(kUsualStatus, "\"extra\": [",
                      "\"deep\": " + std::string(40, '[') + std::string(40, ']') + ", \"extra\": ["),
         true},
        {"invalid UTF-8 in a text", withReplaced(kUsualStatus, "\"Berlin\"", "\"Berl\xffin\""), false},
        {"a lone surrogate", withReplaced(kUsualStatus, "\"Berlin\"", R"("\ud83d")"), false},
        {"a control character in a text", withReplaced(kUsualStatus, "\"Berlin\"", "\"Ber\tlin\""), false},
        {"a leading zero", withReplaced(kUsualStatus, interval, "\"status_update_interval\": 01"), false},
        {"a key twice (the last wins)",
         withReplaced(kUsualStatus, "\"realip\"", "\"realip\": \"192.0.2.1\", \"realip\""), false},
        {"a probe without its answer", withReplaced(kUsualStatus, ", \"expectedResponse\": \"B\"", ""),
         false},
        {"a probe not an object", withReplaced(kUsualStatus, probes, "\"captiveEndpoints\": [3, "), false},
        {"probes an object", withReplaced(kUsualStatus, probes, "\"captiveEndpoints\": {}, \"p\": ["), false},
        {"location without a country code", withReplaced(kUsualStatus, "\"countrycode\"", "\"code\""), false},
        {"latitude as text", withReplaced(kUsualStatus, "\"latitude\": 52.5", "\"latitude\": \"52.5\""),
         false},
        {"city a number", withReplaced(kUsualStatus, "\"Berlin\"", "7"), false},
        {"location a list", withReplaced(kUsualStatus, location, "\"location\": [], \"l\": {"), false},
        {"no address", withReplaced(kUsualStatus, "\"realip\"", "\"ip\""), false},
        {"address null", withReplaced(kUsualStatus, "\"203.0.113.7\"", "null"), false},
        {"version not text", withReplaced(kUsualStatus, "\"b8.4.1b\"", "8"), false},
        {"versions null",
         withReplaced(kUsualStatus, "\"required_client_versions\": {",
                      "\"required_client_versions\": null, \"v\": {"),
         false},
        {"not an object", "[" + kUsualStatus + "]", false},
        {"malformed", kUsualStatus + ",", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // decodeAnswer must match the reference in each row, including those the direct reader
        // declines, so going through the fast path cannot be noticed from the result.
        EXPECT_EQ(describe(decodeAnswer<Status>(row.text)), describe(generalDecode(row.text)));
        // An empty result says that the direct reader declined and carries no error of its own.
        // Checking it separately matters because the comparison above would still hold if the
        // reader declined everything. Keys are taken as written here, since names such as
        // "captiveEndpoints" contain capitals.
        EXPECT_EQ(Status::read(row.text, KeyStrategy::exact).has_value(), row.readDirectly);
    }
}

}  // namespace
}  // namespace hv::api
