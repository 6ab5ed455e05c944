/*
 * Decodes city, country, favourite, geo location and cache id records from literal JSON and
 * compares the resulting fields with expected values. Records with a stored form are then dumped
 * with toJson, decoded again and compared, which shows what survives in the cache. Input that must
 * be refused goes through decodeCatching, so a failure arrives as a result to inspect and does not
 * end the test. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/FavoriteItem.h"
#include "api/model/GeoLocation.h"

namespace hv::api {
namespace {

// The default lowercases keys, as for a server answer. Pass KeyStrategy::exact for text made by
// toJson, because a lowercased "uniqueId" no longer matches and the id would be derived again.
std::shared_ptr<City> city(const std::string& text, KeyStrategy keys = KeyStrategy::lowercased) {
    return City::fromJson(parseJson(text, keys));
}

TEST(CityRecord, DecodesAnswersAndStoredForm) {
    // Numbers are given partly as text on purpose: "7", "30", "12.5" and "2" must decode like
    // plain numbers, and "1" must count as true for the full flag.
    const auto berlin = city(
        R"({"ID": "7", "CountryCode": "DE", "City": "Berlin", "Full": "1", "total_servers": 12, "total_users": "30",
            "max_users": 400, "distance": "12.5", "section": "2", "uniqueId": "ignored-in-answers"})");
    EXPECT_EQ(berlin->id, 7);
    EXPECT_EQ(berlin->countryCode, "DE");
    EXPECT_EQ(berlin->name, "Berlin");
    EXPECT_TRUE(berlin->isFull);
    EXPECT_EQ(berlin->servers, 12);
    EXPECT_EQ(berlin->users, 30);
    EXPECT_EQ(berlin->maxUsers, 400);
    EXPECT_EQ(berlin->distance, 12.5);
    EXPECT_EQ(berlin->section, LocationGroup::streaming);
    // Answer keys are lowercased, so "uniqueId" never matches there.
    EXPECT_EQ(berlin->uniqueId, "DE.Berlin");
    // A city's key is its uniqueId, its section and service id 0. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(berlin->cacheId(), (CacheId{"DE.Berlin", LocationGroup::streaming, 0}));

    // Country code and city name are enough for a record. A missing id becomes -1 and a missing
    // count 0, while a missing distance stays empty so that it differs from a real 0. Section 9 is
    // outside the known groups and falls back to general.
    const auto bare = city(R"({"countrycode": "FR", "city": "Paris", "section": 9})");
    EXPECT_EQ(bare->id, -1);
    EXPECT_EQ(bare->servers, 0);
    EXPECT_FALSE(bare->distance);
    EXPECT_EQ(bare->section, LocationGroup::general);

    // A missing country code, a name that is not text and a top-level array are refused, unlike
    // the lenient numeric fields above.
    for (const char* bad : {R"({"city": "Paris"})", R"({"countrycode": "FR", "city": 5})", "[]"}) {
        EXPECT_FALSE(decodeCatching([&] { return city(bad); }).ok()) << bad;
    }

    // The stored form keeps uniqueId and every field.
    auto stored = *berlin;
    // A value other than the derived "DE.Berlin" is needed here, or the check would also pass if
    // uniqueId were dropped and rebuilt.
    stored.uniqueId = "custom";
    const auto back = city(stored.toJson().dump(), KeyStrategy::exact);
    EXPECT_EQ(back->uniqueId, "custom");
    EXPECT_EQ(back->toJson(), stored.toJson());
}

TEST(CityRecord, EqualityIsByUniqueIdUnderCanonicalEquivalence) {
    // The same name is spelled once with a single accented code point and once as a plain "e" plus
    // a combining accent. The ids 1 and 2 differ to show that they play no part in equality.
    const auto composed = city(R"({"id": 1, "countrycode": "FR", "city": "Orl\u00e9ans"})");
    const auto decomposed = city(R"({"id": 2, "countrycode": "FR", "city": "Orle\u0301ans"})");
    EXPECT_EQ(*composed, *decomposed);
    // Ordering has to agree with equality: if one of two equal records sorted before the other,
    // sorted containers would keep both.
    EXPECT_FALSE(*composed < *decomposed || *decomposed < *composed);
    EXPECT_TRUE(*city(R"({"countrycode": "AT", "city": "Wien"})") < *composed);
}

TEST(CountryRecord, DecodesAnswersAndStoredForm) {
    const auto answer = Country::fromJson(parseJson(
        R"({"CountryCode": "US", "MAX_USERS": "10", "total_users": 3, "name": "Netflix", "content_id": "4",
            "full": 0, "citiesCount": 5, "section": 2})",
        KeyStrategy::lowercased));
    EXPECT_EQ(answer->countryCode, "US");
    EXPECT_EQ(answer->maxUsers, 10);
    EXPECT_EQ(answer->currentUsers, 3);
    EXPECT_EQ(answer->serviceName, "Netflix");
    EXPECT_EQ(answer->serviceId, 4);
    EXPECT_EQ(answer->citiesCount, 0);  // "citiesCount" cannot match a lowercased answer key
    // The service id is the third part of a country's key, so the same country can be cached once
    // per service.
    EXPECT_EQ(answer->cacheId(), (CacheId{"US", LocationGroup::streaming, 4}));

    auto stored = *answer;
    // The lowercased answer left this at 0, so it is set by hand. The stored text is parsed with
    // its keys as written, which lets "citiesCount" match.
    stored.citiesCount = 5;
    const auto back = Country::fromJson(Json::parse(stored.toJson().dump()));
    EXPECT_EQ(back->citiesCount, 5);
    EXPECT_EQ(back->toJson(), stored.toJson());

    // The country code must be present and be text, and a name, though optional, must be text when
    // given.
    const char* failing[] = {R"({"name": "x"})", R"({"countrycode": "US", "name": 5})",
                             R"({"countrycode": 1})"};
    for (const char* bad : failing) {
        EXPECT_FALSE(decodeCatching([&] { return Country::fromJson(Json::parse(bad)); }).ok()) << bad;
    }
    EXPECT_FALSE(Country::fromJson(Json::parse(R"({"countrycode": "US"})"))->serviceId);
}

TEST(CountryRecord, ServiceIdNoneAndZeroDifferButShareTheCacheKey) {
    const auto none = Country::fromJson(Json::parse(R"({"countrycode": "US"})"));
    const auto zero = Country::fromJson(Json::parse(R"({"countrycode": "US", "content_id": 0})"));
    // Equality sees the difference between an absent service id and 0, but the key does not. Two
    // unequal records can therefore compete for one cache entry.
    EXPECT_FALSE(*none == *zero);
    EXPECT_EQ(none->cacheId(), zero->cacheId());
    const auto other = Country::fromJson(Json::parse(R"({"countrycode": "US", "content_id": 7})"));
    EXPECT_NE(none->cacheId(), other->cacheId());
}

TEST(CountryRecord, BuiltFromCitiesAndFavourites) {
    // Section and distance are the same in each city built here, so the checks below do not settle
    // which city supplies them.
    auto make = [](std::int64_t maxUsers, std::int64_t users, bool full) {
        auto c = std::make_shared<City>();
        c->countryCode = "DE";
        c->maxUsers = maxUsers;
        c->users = users;
        c->isFull = full;
        c->section = LocationGroup::downloading;
        c->distance = 3.5;
        return c;
    };
    // The counts add up to 10+20+30 = 60 and 1+2+3 = 6. One city with room, the second, is enough
    // to make the country not full.
    auto country = Country::fromCities({make(10, 1, true), make(20, 2, false), make(30, 3, true)});
    ASSERT_NE(country, nullptr);
    EXPECT_EQ(country->maxUsers, 60);
    EXPECT_EQ(country->currentUsers, 6);
    EXPECT_EQ(country->citiesCount, 3);
    EXPECT_FALSE(country->isFull);
    EXPECT_EQ(country->section, LocationGroup::downloading);
    EXPECT_EQ(country->distance, 3.5);
    EXPECT_TRUE(Country::fromCities({make(1, 1, true), make(1, 1, true)})->isFull);
    // No cities means no country: the result is a null pointer, which callers have to check.
    EXPECT_EQ(Country::fromCities({}), nullptr);

    // Sums beyond 64 bits saturate instead of overflowing.
    const auto big = std::numeric_limits<std::int64_t>::max();
    // Saturation happens at each addition, not on the final total. For maxUsers, big+big stays at
    // big and adding -1 gives big-1; for users, big+5 stays at big and adding -big gives 0.
    auto huge = Country::fromCities({make(big, big, true), make(big, 5, true), make(-1, -big, true)});
    EXPECT_EQ(huge->maxUsers, big - 1);
    EXPECT_EQ(huge->currentUsers, 0);
    // The lower bound holds too: adding -1 to the smallest value leaves it unchanged.
    auto low =
        Country::fromCities({make(std::numeric_limits<std::int64_t>::min(), 0, true), make(-1, 0, true)});
    EXPECT_EQ(low->maxUsers, std::numeric_limits<std::int64_t>::min());

    // In a favourite the group is stored under "type", not "section", and the textual "3" becomes
    // the number 3.
    const auto item = FavoriteItem::fromJson(
        Json::parse(R"({"countrycode": "GB", "name": "BBC", "content_id": "3", "type": 2})"));
    const auto fromFavorite = Country::fromFavorite(item);
    EXPECT_EQ(fromFavorite->serviceName, "BBC");
    EXPECT_EQ(fromFavorite->serviceId, 3);
    EXPECT_EQ(fromFavorite->section, LocationGroup::streaming);
}

TEST(FavoriteItemRecord, FallsBackOnEveryField) {
    const std::pair<const char*, LocationGroup> rows[] = {
        {R"({"type": 2})", LocationGroup::streaming},
        {R"({"type": 9})", LocationGroup::general},
        {R"({})", LocationGroup::general},
    };
    for (const auto& [text, section] : rows)
        EXPECT_EQ(FavoriteItem::fromJson(Json::parse(text)).section, section) << text;
    // No member is required here, and a wrong type counts as absent. The same "name" that makes a
    // Country fail just stays empty in a favourite; what is not an object at all still fails.
    const auto odd = FavoriteItem::fromJson(
        Json::parse(R"({"server_id": "12", "ip": 5, "countrycode": null, "name": []})"));
    EXPECT_EQ(odd.id, 12);
    EXPECT_FALSE(odd.ip);
    EXPECT_EQ(odd.countryCode, "");
    EXPECT_FALSE(odd.name);
    EXPECT_FALSE(decodeCatching([] { return FavoriteItem::fromJson(Json::parse("[1]")); }).ok());
}

TEST(GeoLocationRecord, LanguageMustBeTextAndNumbersAreLenient) {
    // A city of the wrong type becomes empty text, whereas a language of the wrong type makes the
    // whole record fail.
    const auto location = GeoLocation::fromJson(Json::parse(R"({"latitude": "48.1", "mapx": 3, "city": 5})"));
    EXPECT_EQ(location->latitude, 48.1);
    EXPECT_EQ(location->mapX, 3);
    EXPECT_EQ(location->city, "");
    EXPECT_FALSE(
        decodeCatching([] { return GeoLocation::fromJson(Json::parse(R"({"language": 1})")); }).ok());
    location->language = "de";
    // The distance is not part of the stored form, so the 9 set here comes back as 0, while the
    // language is kept.
    location->distance = 9;
    const auto back = GeoLocation::fromJson(Json::parse(location->toJson().dump()));
    EXPECT_EQ(back->language, "de");
    EXPECT_EQ(back->distance, 0);
}

TEST(CacheIdRecord, TextFormEqualityAndStrictDecoding) {
    // The text is id, group name and service id joined by dashes; the leading dash belongs to the
    // id "-1".
    EXPECT_EQ(CacheId::none().description(), "-1-general-0");
    EXPECT_EQ(CacheId::none(), (CacheId{"-1", LocationGroup::general, 0}));
    EXPECT_NE(CacheId::none(), (CacheId{"-1", LocationGroup::general, 1}));
    EXPECT_EQ(CacheId::fromJson(Json::parse(R"({"id": "5", "group": 3, "serviceId": 2})")),
              (CacheId{"5", LocationGroup::dedictatedIP, 2}));
    // Groups run from 0 to 3, and keys get no fallback: 4, -1 or a missing group fails, as does a
    // numeric id. A section in a record would fall back to general instead.
    for (const char* bad :
         {R"({"id": "5", "group": 4, "serviceId": 0})", R"({"id": "5", "group": -1, "serviceId": 0})",
          R"({"id": "5", "serviceId": 0})", R"({"id": 5, "group": 0, "serviceId": 0})"}) {
        EXPECT_FALSE(decodeCatching([&] { return CacheId::fromJson(Json::parse(bad)); }).ok()) << bad;
    }
    CachedItemNone none;
    const auto back = CachedItemNone::fromJson(Json::parse(none.toJson().dump()));
    EXPECT_EQ(back.cacheId(), CacheId::none());
    EXPECT_FALSE(
        decodeCatching([] { return CachedItemNone::fromJson(Json::parse(R"({"group": 0})")); }).ok());
}

}  // namespace
}  // namespace hv::api
