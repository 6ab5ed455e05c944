/*
 * Decodes single servers and server lists and checks field values, fallbacks, failures, the cache
 * form, load percentages and identity. Text goes through parseJson with lowercased keys into
 * Server::fromJson, while stored text is parsed with its keys as written. One full sample serves
 * several tests, each of which decodes its own copy and may change it freely. Fallbacks and
 * structural faults are tested apart, because the first must still give a server and the second
 * must give none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "api/core/Sha512.h"
#include "api/model/FavoriteItem.h"
#include "api/model/Server.h"

namespace hv::api {
namespace {

// Key spelling is mixed deliberately, so this text has to be decoded with lowercased keys. It is
// also pasted into lists below and must remain one complete object.
const char* fullServer = R"({
    "ID": 123, "IP": "198.51.100.7", "ipv6": null, "Type": "WireGuard", "Name": "de-fra-01",
    "DisplayName": "Frankfurt #1", "dnsname": "de-fra-01.example.test", "section": 0, "full": 0,
    "location": {"countrycode": "DE", "city": "Frankfurt", "latitude": 50.1, "longitude": 8.7, "mapx": 1, "mapy": 2},
    "statistics": {"totalusers": 10, "maxusers": 40},
    "configurations": [{"id": 1, "name": "ike", "type": "IPSEC", "dns1": "192.0.2.53", "dns2": "", "dns3": "",
                        "macedns": "", "port": "443", "clientdata": "secret-data", "portrange": "500-501",
                        "localdns": "10.0.0.1"}]})";

// A failure leaves this helper as an exception; cases that may fail wrap the call in
// decodeCatching.
std::shared_ptr<Server> decode(const std::string& text) {
    return Server::fromJson(parseJson(text, KeyStrategy::lowercased));
}

TEST(ServerRecord, DecodesAFullAnswer) {
    const auto server = decode(fullServer);
    EXPECT_EQ(server->id, 123);
    EXPECT_EQ(server->ip, "198.51.100.7");
    // An explicit null counts as no address, the same as a missing key.
    EXPECT_FALSE(server->ipv6);
    EXPECT_EQ(server->type, APIProtocol::wireguard);
    // The display name takes precedence over the API name "de-fra-01".
    EXPECT_EQ(server->name(), "Frankfurt #1");
    EXPECT_EQ(server->countryCode(), "DE");
    EXPECT_EQ(server->location->city, "Frankfurt");
    EXPECT_EQ(server->statistics, (Server::Statistics{10, 40}));
    ASSERT_EQ(server->configurations.size(), 1u);
    // The answer calls this protocol "IPSEC", and it maps to the ikev2 value.
    EXPECT_EQ(server->configurations[0]->type, APIProtocol::ikev2);
    EXPECT_EQ(server->configurations[0]->port, "443");
    // The location part of the text is the country code, not the city.
    EXPECT_EQ(server->description(),
              "Name: Frankfurt #1, IP: 198.51.100.7, Host: de-fra-01.example.test, Location: DE");
    // The numeric id becomes text in the key, followed by the server's section and service id 0.
    EXPECT_EQ(server->cacheId(), (CacheId{"123", LocationGroup::general, 0}));
}

// Each row: a server object and what must come out of it.
struct ServerRow {
    const char* name;
    const char* json;
    std::function<void(const Server&)> check;
};

TEST(ServerRecord, FallbacksAndFlatKeys) {
    // Country code and city appear in nearly all rows because a server without a location object
    // cannot be decoded without them; the other members are what a row tests. Scalars of the wrong
    // kind get a default: a Boolean id gives -1, a numeric type gives ikev2, and section 7 gives
    // general. For the full flag the text "true" counts as set, but the number 2 does not.
    const ServerRow rows[] = {
        {"flat location with a textual distance",
         R"({"countrycode": "DE", "city": "Berlin", "distance": "12.5"})",
         [](const Server& s) {
             // Textual numbers are accepted for the distance, and a coordinate that is not given
             // becomes 0.
             EXPECT_EQ(s.location->distance, 12.5);
             EXPECT_EQ(s.location->latitude, 0);
             EXPECT_EQ(s.location->city, "Berlin");
         }},
        {"null location falls back to flat keys", R"({"location": null, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.countryCode(), "DE"); }},
        {"bad statistics object uses flat keys",
         R"({"countrycode": "DE", "city": "B", "statistics": {"totalusers": "10", "maxusers": 40}, "max_users": "40", "totalusers": 10})",
         [](const Server& s) {
             // The textual "10" makes the nested object unusable as a whole, so its valid 40 is
             // not used either. The flat keys are more lenient and accept "40" as text.
             EXPECT_EQ(s.statistics, (Server::Statistics{10, 40}));
         }},
        {"only totalusers gives no statistics", R"({"countrycode": "DE", "city": "B", "totalusers": 10})",
         [](const Server& s) {
             // The flat form needs both counts. With max_users missing, the 10 is dropped and does
             // not appear beside a zero maximum.
             EXPECT_EQ(s.statistics, (Server::Statistics{0, 0}));
         }},
        {"textual id", R"({"id": "123", "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.id, 123); }},
        {"boolean id", R"({"id": true, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.id, -1); }},
        {"type in other case", R"({"type": "OpenVPN_TCP", "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.type, APIProtocol::openvpn_tcp); }},
        {"unknown or numeric type", R"({"type": 3, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.type, APIProtocol::ikev2); }},
        {"section as text", R"({"section": "3", "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.section, LocationGroup::dedictatedIP); }},
        {"section out of range", R"({"section": 7, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.section, LocationGroup::general); }},
        {"full as text true", R"({"full": "true", "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_TRUE(s.isFull); }},
        {"full as 2", R"({"full": 2, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_FALSE(s.isFull); }},
        {"empty display name wins", R"({"name": "api", "displayname": "", "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.name(), ""); }},
        {"null display name uses the api name",
         R"({"name": "api", "displayname": null, "countrycode": "DE", "city": "B"})",
         [](const Server& s) { EXPECT_EQ(s.name(), "api"); }},
        {"private location code", R"({"countrycode": "AB", "city": "B"})",
         [](const Server& s) { EXPECT_TRUE(s.isPrivateIp()); }},
        {"private code is case-sensitive", R"({"location": {"countrycode": "ab"}})",
         [](const Server& s) { EXPECT_FALSE(s.isPrivateIp()); }},
        {"numeric port is unreadable",
         R"({"countrycode": "DE", "city": "B", "configurations": [{"port": 443}]})",
         [](const Server& s) {
             // A port must be text. The number 443 is not converted; the field stays empty, and
             // the stored form then leaves the key out.
             EXPECT_FALSE(s.configurations[0]->port);
             EXPECT_FALSE(s.configurations[0]->toJson().contains("port"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = decodeCatching([&] { return decode(row.json); });
        // Stops before value() is used on a failed result, and prints the decoder's message for
        // the row named by the trace.
        ASSERT_TRUE(result.ok()) << result.error().description;
        row.check(*result.value());
    }
}

TEST(ServerRecord, StructuralFaultsFailTheServerAndTheList) {
    const char* failing[] = {
        R"({"countrycode": "DE"})",                                      // flat location without city
        R"({"location": {"language": 5}})",                              // unreadable language
        R"({"location": 5, "countrycode": "DE", "city": "B"})",          // location not an object
        R"({"countrycode": "DE", "city": "B", "configurations": 5})",    // not a list
        R"({"countrycode": "DE", "city": "B", "configurations": [1]})",  // element not an object
        R"("server")",
    };
    for (const char* text : failing) EXPECT_FALSE(decodeCatching([&] { return decode(text); }).ok()) << text;

    // The second element lacks a city, and that fails the whole list: the valid first server is
    // not handed out on its own.
    const std::string list = std::string("[") + fullServer + R"(, {"countrycode": "DE"}])";
    EXPECT_FALSE(decodeListAnswer<Server>(list, KeyStrategy::lowercased).ok());
    // The same server twice gives two entries, so decoding a list does not merge equal ids.
    const std::string good = std::string("[") + fullServer + "," + fullServer + "]";
    EXPECT_EQ(decodeListAnswer<Server>(good, KeyStrategy::lowercased).value().size(), 2u);
}

TEST(ServerRecord, RoundTripThroughTheCacheFormLosesOnlyUncodedFields) {
    auto server = decode(fullServer);
    // Three values the stored form does not contain are set first, so that their loss after the
    // round trip is visible.
    server->location->distance = 4;
    server->configurations[0]->useRode = true;
    server->dedicatedIP = std::make_shared<DedicatedIP>("tok");
    const auto back = Server::fromJson(Json::parse(server->toJson().dump()));
    EXPECT_EQ(back->dedicatedIP, nullptr);
    EXPECT_EQ(back->location->distance, 0);
    EXPECT_FALSE(back->configurations[0]->useRode);
    server->location->distance = 0;
    // The original still has useRode and the dedicated IP set, so equal forms confirm that neither
    // is written.
    EXPECT_EQ(back->toJson(), server->toJson());
    EXPECT_EQ(back->toJson()["displayname"], "Frankfurt #1");
    // An absent ipv6 is written as an explicit null, unlike an absent port, whose key is omitted.
    EXPECT_TRUE(Server().toJson()["ipv6"].is_null());
}

TEST(ServerRecord, LoadPercentageTruncatesAndSaturates) {
    // The percentage is users times 100 divided by the maximum, cut towards zero: 700/3 gives 233
    // and 100/3 gives 33. Values over 100 are not capped. A zero or negative maximum gives 0,
    // which also avoids dividing by zero. The product saturates before the division, so the
    // largest count with maximum 100 gives the largest value divided by 100.
    const std::tuple<std::int64_t, std::int64_t, std::int64_t> rows[] = {
        {10, 40, 25},
        {10, 0, 0},
        {10, -5, 0},
        {7, 3, 233},
        {1, 3, 33},
        {5, 4, 125},
        {std::numeric_limits<std::int64_t>::max(), 100, std::numeric_limits<std::int64_t>::max() / 100},
        {std::numeric_limits<std::int64_t>::min(), 1, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [users, max, expected] : rows) {
        EXPECT_EQ((Server::Statistics{users, max}.loadPercentage()), expected) << users << "/" << max;
    }
}

TEST(ServerRecord, IdentityOrderingAndDedicatedIpKey) {
    auto a = decode(R"({"id": 1, "name": "b", "countrycode": "DE", "city": "B"})");
    auto b = decode(R"({"id": 1, "name": "a", "countrycode": "DE", "city": "B"})");
    // The names differ and the records are still equal, because the name is not part of equality.
    EXPECT_EQ(*a, *b);
    std::vector<std::shared_ptr<Server>> list = {a, b};
    // Ordering does look at the name. Two servers can thus be equal and still have a fixed order,
    // so "neither is less" must not be used in place of ==. The list starts as b, a, so the sort
    // has to move something.
    std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return *x < *y; });
    EXPECT_EQ(list[0]->apiName, "a");

    auto dip = std::make_shared<DedicatedIP>("token");
    dip->ip = "203.0.113.9";
    a->dedicatedIP = dip;
    // With a dedicated IP attached, the key comes from it and not from the server id: a prefix and
    // the hash of the address, with the token left out. The server then shares its key with the
    // DedicatedIP record.
    EXPECT_EQ(a->cacheId(), (CacheId{"DIP_" + sha512Hex("203.0.113.9"), LocationGroup::dedictatedIP, 0}));
    EXPECT_EQ(a->cacheId(), dip->cacheId());
    // The key's group changes, but group() still reports the server's own section.
    EXPECT_EQ(a->group(), LocationGroup::general);

    FavoriteItem item;
    item.id = 9;
    item.ip = "192.0.2.1";
    item.section = LocationGroup::streaming;
    const auto fromFavorite = Server::fromFavorite(item);
    EXPECT_EQ(fromFavorite->ip, "192.0.2.1");
    // The favourite's streaming section is not carried over to the server, whereas
    // Country::fromFavorite does keep it.
    EXPECT_EQ(fromFavorite->section, LocationGroup::general);
}

}  // namespace
}  // namespace hv::api
