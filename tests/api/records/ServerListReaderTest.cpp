// The server list read straight into records against the general decoder (a document per element and
// Server::fromJson): same records, or the same error, for the usual shape and for every deviation from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/model/Server.h"

namespace hv::api {
namespace {

using Servers = std::vector<std::shared_ptr<Server>>;

// The reference side of the comparison. Parsing and decoding both run inside decodeCatching, so
// malformed text and unsuitable members end up as the same kind of result.
DecodeResult<Servers> generalDecode(std::string_view text, KeyStrategy keys) {
    return decodeCatching([&] {
        Servers out;
        forEachArrayElement(text, keys,
                            [&](const Json& element) { out.push_back(Server::fromJson(element)); });
        return out;
    });
}

// Every field a record holds, also those the cache form leaves out.
std::string describe(const DecodeResult<Servers>& result) {
    // Kind, path and description all go into the text, so two failures match only if they agree in
    // each of them.
    if (!result.ok()) {
        const auto& e = result.error();
        return "error " + std::to_string(static_cast<int>(e.kind)) + " " + e.codingPath + " " + e.description;
    }
    std::string text;
    for (const auto& server : result.value()) {
        text += server->toJson().dump() + " distance=" + std::to_string(server->location->distance) +
                " language=" + server->location->language.value_or("<none>") + "\n";
    }
    return text;
}

// The rows below edit this text by literal search, so its spacing and letter case matter: a
// changed blank can stop a replacement from matching. The last configuration id is the largest
// unsigned 64-bit number, beyond what a signed field can hold.
const std::string kUsual =
    R"({"ID": 7, "IP": "198.51.100.7", "IPv6": null, "Type": "WireGuard", "Name": "de-1",
    "DisplayName": "Frankfurt #1", "DNSName": "de-1.example.test", "Section": 2, "Full": "1",
    "Location": {"CountryCode": "DE", "City": "Frankfurt", "Language": "de", "Latitude": "50.11",
                 "Longitude": 8.68, "MapX": 512, "MapY": 301.25, "Extra": [1, {"a": 2}]},
    "Statistics": {"TotalUsers": 12, "MaxUsers": 400, "Peak": {"x": 1}},
    "Tags": {"nested": [1, 2, {"deep": null}]},
    "Configurations": [{"ID": "3", "Name": "wg", "Type": "wireguard", "DNS1": "192.0.2.53", "DNS2": null,
                        "DNS3": 5, "MaceDNS": "", "Port": "443", "ClientData": "pk=k", "PortRange": "500-501",
                        "LocalDNS": "10.0.0.1", "Unused": {"x": [1]}},
                       {"id": 18446744073709551615, "type": "IPSEC", "port": 443}]})";

std::string list(const std::vector<std::string>& elements) {
    std::string text = "[";
    // A length of 1 means just the opening bracket is there, so the first element gets no comma.
    // With no elements the result is "[]".
    for (const auto& element : elements) text += (text.size() > 1 ? "," : "") + element;
    return text + "]";
}

// `element` with `from` replaced by `to` (the first occurrence).
std::string variant(std::string element, const std::string& from, const std::string& to) {
    const auto at = element.find(from);
    // Without this check a misspelled pattern would leave the text as it was, and the row would
    // quietly test the usual shape again.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) element.replace(at, from.size(), to);
    return element;
}

TEST(ServerListReader, GivesWhatTheGeneralDecoderGives) {
    struct Row {
        const char* name;
        std::string text;
        bool readDirectly;  // the usual shape: read without a document
    };
    // Many rows rename a member to get rid of it while keeping the text well-formed: in "null
    // location" the old object moves under "L", which no field reads. Leniency differs by member:
    // null configurations are still read directly, while the number 1 in their place is not. In
    // the statistics row the textual "12" spoils the nested object, so both counts come from the
    // flat keys, 9 and "3".
    const std::vector<Row> rows = {
        {"usual shape, mixed-case keys, lenient values, nested members passed over", list({kUsual, kUsual}),
         true},
        {"empty list", "[]", true},
        {"non-ASCII key lowercased like the rest", list({variant(kUsual, "\"Tags\"", "\"ÄÖÜ\"")}), true},
        {"numbers and texts where others are expected",
         list({variant(variant(kUsual, "\"ID\": 7", "\"ID\": \"-9\""), "\"Full\": \"1\"", "\"Full\": 1.0")}),
         true},
        {"no configurations", list({variant(kUsual, "\"Configurations\"", "\"Other\"")}), true},
        {"null configurations",
         list({variant(kUsual, "\"Configurations\": [", "\"Configurations\": null, \"X\": [")}), true},
        {"a key twice (the last wins)", list({variant(kUsual, "\"IP\"", "\"ip\": \"192.0.2.1\", \"IP\"")}),
         false},
        {"flat position without location",
         list({variant(kUsual, "\"Location\"", "\"countrycode\": \"FR\", \"city\": \"Paris\", \"Where\"")}),
         false},
        {"null location", list({variant(kUsual, "\"Location\": {", "\"Location\": null, \"L\": {")}), false},
        {"statistics with a text count fall back to flat keys",
         list({variant(variant(kUsual, "\"TotalUsers\": 12", "\"TotalUsers\": \"12\""), "\"Tags\"",
                       "\"max_users\": 9, \"totalusers\": \"3\", \"T\"")}),
         false},
        {"language of the wrong type", list({variant(kUsual, "\"Language\": \"de\"", "\"Language\": 1")}),
         false},
        {"configurations not a list",
         list({variant(kUsual, "\"Configurations\": [", "\"Configurations\": 1, \"C\": [")}), false},
        {"a configuration not an object",
         list({variant(kUsual, "{\"id\": 18446744073709551615", "[1], {\"id\": 1")}), false},
        {"a structure where a name belongs",
         list({variant(kUsual, "\"Name\": \"de-1\"", "\"Name\": [\"de-1\"]")}), false},
        {"an element not an object", list({kUsual, "3"}), false},
        {"not a list", kUsual, false},
        {"malformed after the first element", list({kUsual}) + ",", false},
        {"malformed inside an element", list({variant(kUsual, "\"Full\": \"1\"", "\"Full\": tru")}), false},
    };
    // With exact keys the mixed-case names of the usual text do not match, so the decoder takes
    // quite different paths. Both decoders must still agree on the outcome.
    for (const auto keys : {KeyStrategy::lowercased, KeyStrategy::exact}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (keys == KeyStrategy::exact ? " (exact keys)" : ""));
            // Comparing descriptions covers success and failure alike, and a mismatch prints both
            // sides in full. decodeListAnswer has to give this result whether or not the direct
            // reader accepted the text.
            EXPECT_EQ(describe(decodeListAnswer<Server>(row.text, keys)),
                      describe(generalDecode(row.text, keys)));
            if (keys == KeyStrategy::lowercased) {
                // An empty result means the direct reader declined, not that decoding failed: a
                // repeated key gives empty here although the general decoder accepts it. The flags
                // in the table were set for lowercased keys, hence the condition.
                EXPECT_EQ(Server::readList(row.text, keys).has_value(), row.readDirectly);
            }
        }
    }
}

}  // namespace
}  // namespace hv::api
