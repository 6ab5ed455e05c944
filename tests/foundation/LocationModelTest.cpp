/*
 * Checks the location classes as thin wrappers over API records: a test fills a record, wraps it
 * and compares the answers with a table of expected values. Texts, categories, tracking info and
 * load are derived from the record, while sameness and favourite status rest on the stored key.
 * The ping is the exception, since it is kept in the location object and changes with each
 * successful probe. The favourites test also needs a preferences file, which lives in a temporary
 * directory.
 */
#include <gtest/gtest.h>

#include "foundation/Favorites.h"
#include "foundation/LocationRecords.h"
#include "foundation/Locations.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using analytics::ConnectionType;
using api::LocationGroup;

// One snapshot of a location's answers. Rows fill it by position and several neighbours are
// strings, so swapping two fields here would still compile and must be matched in membersOf and in
// the expected rows.
struct Members {
    std::string title, logName, menuTitle;
    std::optional<std::string> serviceName;
    std::string iconName;
    std::optional<std::string> city, ip;
    std::string countryCode, countryName;
    ConnectionType connectionType;
    LocationCategory category;
    bool isPinned;
};

// Works through the base class, so the overrides of the wrapped type answer. isPinned is a data
// member, the others are calls.
Members membersOf(const LocationProtocol& l) {
    return {l.title(), l.logName(),     l.menuTitle(),   l.serviceName(),    l.iconName(), l.city(),
            l.ip(),    l.countryCode(), l.countryName(), l.connectionType(), l.category(), l.isPinned};
}

// Compares field by field instead of as a whole, so that a failure names the member as well as the
// row, and one wrong member does not hide the next.
void expectMembers(const char* what, const LocationProtocol& location, const Members& expected) {
    const auto actual = membersOf(location);
    EXPECT_EQ(actual.title, expected.title) << what;
    EXPECT_EQ(actual.logName, expected.logName) << what;
    EXPECT_EQ(actual.menuTitle, expected.menuTitle) << what;
    EXPECT_EQ(actual.serviceName, expected.serviceName) << what;
    EXPECT_EQ(actual.iconName, expected.iconName) << what;
    EXPECT_EQ(actual.city, expected.city) << what;
    EXPECT_EQ(actual.ip, expected.ip) << what;
    EXPECT_EQ(actual.countryCode, expected.countryCode) << what;
    EXPECT_EQ(actual.countryName, expected.countryName) << what;
    EXPECT_EQ(actual.connectionType, expected.connectionType) << what;
    EXPECT_EQ(actual.category, expected.category) << what;
    EXPECT_EQ(actual.isPinned, expected.isPinned) << what;
}

// Covers two kinds of fallback: a server without a display name shows its API name, here DE-42,
// and a country code that cannot be named gives an empty title while logName, iconName and
// countryCode keep the code.
TEST(LocationModel, EveryClassAnswersItsMembersFromItsRecord) {
    const auto none = std::nullopt;
    auto plainServer = test::server(42, "DE");
    auto namedServer = test::server(43, "DE", "Frankfurt #3");
    auto dipServer = test::server(44, "NL");
    // Attaching a dedicated IP changes the server's connection type and category, but neither its
    // texts nor its pinned flag: it still reads NL-44, has no service name and is not pinned,
    // unlike a LocationDedicatedIP.
    dipServer->dedicatedIP = test::dedicatedIP("t1", "203.0.113.7");
    // For a country with a service, title and menuTitle part ways: "United States" against
    // "Netflix". Without a service, as for Sweden, both are the country name.
    auto streaming = test::country("US", LocationGroup::streaming, "Netflix", 7);
    auto downloading = test::country("SE", LocationGroup::downloading);

    // The dedicated IP row uses three different texts: the title joins city and address, the menu
    // shows the address alone, and logName replaces the address with "DedicatedIP". Its country
    // name also gets a "Dedicated IP" prefix. The servers expect the city Frankfurt even in NL,
    // because the record helper sets it for every server.
    struct Row {
        const char* what;
        std::shared_ptr<LocationProtocol> location;
        Members expected;
    } rows[] = {
        {"best location",
         std::make_shared<LocationSmart>(),
         {"Best location", "LocationSmart", "Best location", none, "ic_smartlocation", none, none, "", "",
          ConnectionType::automatic, LocationCategory::general, false}},
        {"no location answers as the best",
         std::make_shared<LocationNone>(),
         {"Best location", "LocationSmart", "Best location", none, "ic_smartlocation", none, none, "", "",
          ConnectionType::automatic, LocationCategory::general, false}},
        {"server without a display name goes by its API name",
         std::make_shared<LocationServer>(plainServer),
         {"DE-42", "DE-42", "DE-42", none, "DE", "Frankfurt", plainServer->ip, "DE", "Germany",
          ConnectionType::specificServer, LocationCategory::general, false}},
        {"server with a display name",
         std::make_shared<LocationServer>(namedServer),
         {"Frankfurt #3", "Frankfurt #3", "Frankfurt #3", none, "DE", "Frankfurt", namedServer->ip, "DE",
          "Germany", ConnectionType::specificServer, LocationCategory::general, false}},
        {"server of a dedicated IP",
         std::make_shared<LocationServer>(dipServer),
         {"NL-44", "NL-44", "NL-44", none, "NL", "Frankfurt", dipServer->ip, "NL", "Netherlands",
          ConnectionType::dedicatedIP, LocationCategory::dedictatedIP, false}},
        {"streaming country: menu by service, title by country",
         std::make_shared<LocationCountry>(streaming),
         {"United States", "US", "Netflix", "Netflix", "US", none, none, "US", "United States",
          ConnectionType::specificService, LocationCategory::streaming, false}},
        {"download country",
         std::make_shared<LocationCountry>(downloading),
         {"Sweden", "SE", "Sweden", none, "SE", none, none, "SE", "Sweden", ConnectionType::specificCountry,
          LocationCategory::downloading, false}},
        {"city has no city of its own",
         std::make_shared<LocationCity>(test::city("FR", "Paris")),
         {"Paris", "Paris", "Paris", none, "FR", none, none, "FR", "France", ConnectionType::specificCity,
          LocationCategory::general, false}},
        {"dedicated IP",
         std::make_shared<LocationDedicatedIP>(test::dedicatedIP("t2", "203.0.113.9")),
         {"Amsterdam (203.0.113.9)", "Amsterdam (DedicatedIP)", "203.0.113.9", "Dedicated IP", "NL",
          "Amsterdam", "203.0.113.9", "NL", "Dedicated IP Netherlands", ConnectionType::dedicatedIP,
          LocationCategory::dedictatedIP, true}},
        {"unknown country code names nothing",
         std::make_shared<LocationCountry>(test::country("XX")),
         {"", "XX", "", none, "XX", none, none, "XX", "", ConnectionType::specificCountry,
          LocationCategory::general, false}},
    };
    for (const auto& row : rows) expectMembers(row.what, *row.location, row.expected);
}

// Every connect path (the lists, the main screen, the start-up rule, a Wi-Fi rule, the dedicated-IP screen)
// reports these texts; a dedicated IP's service name is what it carries, like a streaming country's.
TEST(LocationModel, TrackingInfoIsTheServiceNameWithTheCountryCode) {
    using Portal = analytics::StreamingPortalData;
    // This server has the dedicated IP category but no service name, which shows that tracking
    // info follows the service name and not the category.
    auto dipServer = test::server(44, "NL");
    dipServer->dedicatedIP = test::dedicatedIP("t1", "203.0.113.7");
    // A location without a service name reports nothing at all, not a pair with an empty name. The
    // streaming country gives {"Netflix", "US"}; the dedicated IP uses its fixed service name with
    // the record's own country code, JP here in place of the helper's default NL.
    const struct Row {
        const char* what;
        std::shared_ptr<LocationProtocol> location;
        std::optional<Portal> expected;
    } rows[] = {
        {"best location", std::make_shared<LocationSmart>(), std::nullopt},
        {"streaming country",
         std::make_shared<LocationCountry>(test::country("US", LocationGroup::streaming, "Netflix", 7)),
         Portal{"Netflix", "US"}},
        {"download country without a service",
         std::make_shared<LocationCountry>(test::country("SE", LocationGroup::downloading)), std::nullopt},
        {"general country", std::make_shared<LocationCountry>(test::country("DE")), std::nullopt},
        {"city", std::make_shared<LocationCity>(test::city("FR", "Paris")), std::nullopt},
        {"server", std::make_shared<LocationServer>(test::server(42, "DE")), std::nullopt},
        {"server of a dedicated IP has no service name", std::make_shared<LocationServer>(dipServer),
         std::nullopt},
        {"dedicated IP",
         std::make_shared<LocationDedicatedIP>(test::dedicatedIP("t2", "203.0.113.9", "JP", "Tokyo")),
         Portal{"Dedicated IP", "JP"}},
    };
    for (const auto& row : rows) EXPECT_EQ(row.location->trackingInfo(), row.expected) << row.what;
}

// Load is current users times 100 divided by the maximum, cut to a whole number: 2 of 3 gives 66,
// not 67. Overfull locations stay above 100, so 150 of 100 gives 150, and code that uses the value
// must not assume an upper limit of 100.
TEST(LocationModel, LoadIsAWholePercentNeverClamped) {
    // A country's counts are optional, so absence needs rows of its own: either count missing
    // gives 0, as does a maximum of zero or below.
    auto countryLoad = [](std::optional<std::int64_t> current, std::optional<std::int64_t> maximum) {
        auto record = test::country("DE");
        record->currentUsers = current;
        record->maxUsers = maximum;
        return LocationCountry(record).load();
    };
    // Cities and servers hold plain numbers, which leaves a zero maximum as the case that must not
    // reach the division.
    auto cityLoad = [](std::int64_t users, std::int64_t maximum) {
        auto record = test::city("DE", "Berlin");
        record->users = users;
        record->maxUsers = maximum;
        return LocationCity(record).load();
    };
    auto serverLoad = [](std::int64_t users, std::int64_t maximum) {
        auto record = test::server(1, "DE");
        record->statistics = {users, maximum};
        return LocationServer(record).load();
    };
    struct Row {
        const char* what;
        std::int64_t load, expected;
    } rows[] = {
        {"country: maximum absent", countryLoad(10, std::nullopt), 0},
        {"country: maximum 0", countryLoad(10, 0), 0},
        {"country: negative maximum", countryLoad(10, -4), 0},
        {"country: current absent", countryLoad(std::nullopt, 100), 0},
        {"country: 150 of 100", countryLoad(150, 100), 150},
        {"country: truncated", countryLoad(2, 3), 66},
        {"city: maximum 0", cityLoad(5, 0), 0},
        {"city: 150 of 100", cityLoad(150, 100), 150},
        {"server: maximum 0", serverLoad(5, 0), 0},
        {"server: 3 of 4", serverLoad(3, 4), 75},
        {"smart", LocationSmart().load(), 0},
        {"dedicated IP", LocationDedicatedIP(test::dedicatedIP("t", "203.0.113.1")).load(), 0},
    };
    // Smart and dedicated IP locations have no user counts behind them in these rows and answer 0.
    for (const auto& row : rows) EXPECT_EQ(row.load, row.expected) << row.what;
}

// Two locations are the same when their keys match, whatever their class or record object. That is
// why a dedicated IP equals the server that carries it, and the best location equals no location.
TEST(LocationModel, SamenessIsTheStoredKeyAlone) {
    auto de = test::country("DE");
    auto deAgain = test::country("DE");
    // Service id 0 is deliberate: a country without a service id also has 0 in its key, so the two
    // keys differ in the group alone and the row proves that the group counts.
    auto deStreaming = test::country("DE", LocationGroup::streaming, "Netflix", 0);
    auto dip = test::dedicatedIP("t", "203.0.113.5");
    auto dipServer = test::server(9, "NL");
    // With a dedicated IP attached, the server takes over that IP's key in place of the one built
    // from its own id.
    dipServer->dedicatedIP = dip;
    const std::shared_ptr<LocationProtocol> country = std::make_shared<LocationCountry>(de);
    struct Row {
        const char* what;
        std::shared_ptr<LocationProtocol> a, b;
        bool same;
    } rows[] = {
        {"against none", country, nullptr, false},
        {"the same object", country, country, true},
        {"two wrappers of one record", country, std::make_shared<LocationCountry>(de), true},
        {"two records with equal keys", country, std::make_shared<LocationCountry>(deAgain), true},
        {"same code, other group", country, std::make_shared<LocationCountry>(deStreaming), false},
        {"best location and no location", std::make_shared<LocationSmart>(), std::make_shared<LocationNone>(),
         true},
        {"a dedicated IP and the server reached through it", std::make_shared<LocationDedicatedIP>(dip),
         std::make_shared<LocationServer>(dipServer), true},
        {"a country and the best location", country, std::make_shared<LocationSmart>(), false},
    };
    for (const auto& row : rows) {
        // The left side is dereferenced, so it must not be null; the right side may be, and then
        // counts as different. isDifferentLocation is checked as the exact opposite in every row,
        // null included.
        EXPECT_EQ(row.a->isSameLocation(row.b), row.same) << row.what;
        EXPECT_EQ(row.a->isDifferentLocation(row.b), !row.same) << row.what;
    }
}

TEST(LocationModel, ToggleFlipsTheFavouriteWhateverItWas) {
    // Declared first and so destroyed last: the directory outlives the preferences and favourites
    // that use it.
    test::TempDir dir;
    UserDefaults defaults(dir / "prefs.json");
    NotificationCenter center;
    Favorites favorites(defaults, center);
    // The location is const, yet toggling works, because the favourite state lives in Favorites
    // and not in the location.
    const LocationCountry de(test::country("DE"));

    EXPECT_FALSE(de.isFavorite(favorites));
    de.toggleFavorite(favorites);
    EXPECT_TRUE(de.isFavorite(favorites));
    EXPECT_TRUE(LocationCountry(test::country("DE")).isFavorite(favorites)) << "by key, not by object";
    de.toggleFavorite(favorites);
    EXPECT_FALSE(de.isFavorite(favorites));
    // Removing the last favourite removes the stored value too, instead of leaving an empty list
    // behind.
    EXPECT_FALSE(defaults.hasStoredValue("favorites"));
}

// The fraction is cut, not rounded: 1999.9 becomes 1999. A probe without a result leaves the
// earlier time in place, so ping is empty only until the first success.
TEST(LocationModel, AProbeTimeIsKeptInWholeMillisecondsAndAFailedProbeKeepsTheLast) {
    LocationServer server(test::server(1, "DE"));
    EXPECT_FALSE(server.ping);
    server.pingCompleted(1999.9);
    EXPECT_EQ(server.ping, 1999);
    server.pingCompleted(std::nullopt);
    EXPECT_EQ(server.ping, 1999);
}

// Raw values outside 0 to 4 give no category, so the caller has to handle an empty result for
// numbers read from storage.
TEST(LocationModel, CategoriesByRawValueAndGroup) {
    EXPECT_EQ(locationCategoryFromRawValue(0), LocationCategory::smart);
    EXPECT_EQ(locationCategoryFromRawValue(4), LocationCategory::dedictatedIP);
    EXPECT_FALSE(locationCategoryFromRawValue(5));
    EXPECT_FALSE(locationCategoryFromRawValue(-1));
    // Smart has no group of its own and shares general. Going from group to category and back
    // therefore returns the same group, as the loop checks, while going from smart to its group
    // and back cannot return smart.
    EXPECT_EQ(locationGroup(LocationCategory::smart), LocationGroup::general);
    for (auto group : {LocationGroup::general, LocationGroup::downloading, LocationGroup::streaming,
                       LocationGroup::dedictatedIP})
        EXPECT_EQ(locationGroup(locationCategory(group)), group);
    EXPECT_STREQ(localizedName(LocationCategory::dedictatedIP).key, "General.DedicatedIP");
}

}  // namespace
}  // namespace hv
