/*
 * Checks how the location list is built, filtered and sorted. Locations are made from test
 * records, turned into table rows by LocationRows with a LocationFilter, and then put in order by
 * LocationSort, which also consults the favourites. One test checks the ordering rules themselves
 * on random rows, while the others compare short lists with the expected titles. Sorting works in
 * place, so tests that try several keys sort a fresh copy each time.
 */
#include <gtest/gtest.h>

#include <random>

#include "foundation/Favorites.h"
#include "foundation/LocationFilter.h"
#include "foundation/LocationRecords.h"
#include "foundation/LocationRows.h"
#include "foundation/LocationSort.h"
#include "foundation/Locations.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv {
namespace {

using api::LocationGroup;
using LocationSort::Key;

class LocationListTest : public ::testing::Test {
  protected:
    // Builds a row outside any favourites section. The maximum is fixed at 100, so `users` reads
    // as the load in percent, and a missing `distance` stands for an unknown one.
    LocationTableItem countryRow(const std::string& code, std::int64_t users = 0,
                                 std::optional<double> distance = std::nullopt) {
        auto record = test::country(code);
        record->currentUsers = users;
        record->maxUsers = 100;
        record->distance = distance;
        auto location = std::make_shared<LocationCountry>(record);
        return {TableItemKind::countryLocation, location->title(), {}, false, std::nullopt, location};
    }

    static std::vector<std::string> titles(const LocationTableItems& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.title);
        return out;
    }

    test::TempDir dir_;
    UserDefaults defaults_{dir_ / "prefs.json"};
    NotificationCenter center_;
    Favorites favorites_{defaults_, center_};
};

// 1,000 rows of every kind, many pinned, in and out of favourites sections, with equal and missing keys.
LocationTableItems randomRows(std::mt19937& random) {
    static const char* codes[] = {"DE", "FR", "US", "SE", "NL", "XX", "GB", "JP"};
    LocationTableItems rows;
    for (int i = 0; i < 1000; ++i) {
        // Values 0 to 2 make a dedicated IP, a server or a city; 3 to 5 all make a country, so
        // about half of the rows are countries.
        const auto pick = random() % 6;
        // The divisor must match the number of codes above; a larger one would read past the
        // array.
        const std::string code = codes[random() % 8];
        std::shared_ptr<LocationProtocol> location;
        if (pick == 0) {
            location = std::make_shared<LocationDedicatedIP>(
                test::dedicatedIP(std::to_string(i), "203.0.113." + std::to_string(i % 9), code));
        } else if (pick == 1) {
            auto server = test::server(i, code);
            server->statistics = {static_cast<std::int64_t>(random() % 50), 40};
            location = std::make_shared<LocationServer>(server);
        } else if (pick == 2) {
            location =
                std::make_shared<LocationCity>(test::city(code, "City " + std::to_string(random() % 7)));
        } else {
            auto country = test::country(code);
            country->maxUsers = 10;
            // Gives 0 to 11 users for a maximum of 10, so some rows are over full and several
            // share the same load.
            country->currentUsers = random() % 12;
            // About one country in three is given no distance. The others get 0 to 4, so both
            // missing and equal values occur often.
            if (random() % 3) country->distance = static_cast<double>(random() % 5);
            location = std::make_shared<LocationCountry>(country);
        }
        if (random() % 4 == 0) location->isPinned = true;
        LocationTableItem row{
            TableItemKind::favoriteLocation, location->title(), {}, false, std::nullopt, location};
        // Half of the rows get a section, numbered 1 to 4 in LocationCategory; the rest stay
        // without one, so the comparison has to handle both in one list.
        if (random() % 2) row.section = static_cast<LocationCategory>(1 + random() % 4);
        if (random() % 10 == 0) {
            // Turns the row into a header. Its location is replaced, so a pinned flag set above no
            // longer belongs to this row, while the title stays.
            row.kind = TableItemKind::favoriteSection;
            row.location = std::make_shared<LocationNone>();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// What std::sort requires of a comparator; a breach is undefined behaviour there.
TEST_F(LocationListTest, EveryOrderIsAStrictWeakOrderingOverMixedRows) {
    // The fixed seed gives the same rows on each run, so a failure that names row numbers can be
    // repeated.
    std::mt19937 random(7);
    auto rows = randomRows(random);
    // Toggling twice removes a favourite, so rows that share a cache id can cancel each other out.
    // Either way the list ends up with some rows in favourites and some not.
    for (std::size_t i = 0; i < rows.size(); i += 3) favorites_.toggle(rows[i].location->cacheId());
    for (auto key : {Key::title, Key::load, Key::distance, Key::favorites}) {
        for (bool ascending : {true, false}) {
            auto before = [&](std::size_t a, std::size_t b) {
                return LocationSort::before(rows[a], rows[b], key, ascending, favorites_);
            };
            const std::size_t n = 120;  // pairs and triples over a sample keep the check quick
            for (std::size_t a = 0; a < n; ++a) {
                ASSERT_FALSE(before(a, a)) << "irreflexive, row " << a;
                for (std::size_t b = 0; b < n; ++b) {
                    if (before(a, b)) {
                        ASSERT_FALSE(before(b, a)) << "asymmetric " << a << " " << b;
                    }
                    // Steps of 7 give 18 values for `c`, so 120 * 120 * 18 = 259,200 triples are
                    // tried for each key and direction.
                    for (std::size_t c = 0; c < n; c += 7) {
                        if (before(a, b) && before(b, c)) {
                            ASSERT_TRUE(before(a, c)) << "transitive";
                        }
                        // Two rows count as equal when neither comes before the other. This must
                        // carry over from a to b to c; a missing value that tied with everything
                        // would break it.
                        const bool abEqual = !before(a, b) && !before(b, a);
                        const bool bcEqual = !before(b, c) && !before(c, b);
                        if (abEqual && bcEqual) {
                            ASSERT_TRUE(!before(a, c) && !before(c, a)) << "equivalence";
                        }
                    }
                }
            }
            auto sorted = rows;
            LocationSort::sort(sorted, key, ascending, favorites_);
            ASSERT_EQ(sorted.size(), rows.size());
            // Comparing neighbours is enough: when the order is a strict weak one, a list in which
            // no row belongs before its predecessor is sorted throughout. This runs over all 1,000
            // rows and not just the sample.
            for (std::size_t i = 1; i < sorted.size(); ++i)
                ASSERT_FALSE(LocationSort::before(sorted[i], sorted[i - 1], key, ascending, favorites_)) << i;
        }
    }
}

TEST_F(LocationListTest, PinnedRowsAndHeadersLeadInEveryDirection) {
    LocationRows::FavoriteSections sections;
    sections.general = {std::make_shared<LocationCountry>(test::country("DE")),
                        std::make_shared<LocationCountry>(test::country("AT"))};
    sections.streaming = {
        std::make_shared<LocationCountry>(test::country("US", LocationGroup::streaming, "Hulu", 1))};
    sections.dedictatedIP = {std::make_shared<LocationDedicatedIP>(test::dedicatedIP("t", "203.0.113.4"))};
    // Yields seven rows: a header with two countries, a header with one, and a header with the
    // dedicated IP. The headers therefore stand at 0, 3 and 5, whatever happens inside a section.
    const auto rows = LocationRows::favoriteRows(
        sections, LocationFilter(std::nullopt, LocationFilter::Variant::favorites));
    for (auto key : {Key::title, Key::load, Key::distance, Key::favorites}) {
        for (bool ascending : {true, false}) {
            auto sorted = rows;
            LocationSort::sort(sorted, key, ascending, favorites_);
            const auto order = titles(sorted);
            EXPECT_EQ(order[0], "GENERAL") << "sections in category order, each header first";
            EXPECT_EQ(order[3], "STREAMING");
            EXPECT_EQ(order[5], "DEDICATED IP");
            EXPECT_EQ(order[6], "Amsterdam (203.0.113.4)") << "a pinned row stays under its header";
        }
    }
    // Descending order turns Germany and Austria round within their section, but the sections
    // themselves keep their order.
    auto byTitle = rows;
    LocationSort::sort(byTitle, Key::title, false, favorites_);
    EXPECT_EQ(titles(byTitle),
              (std::vector<std::string>{"GENERAL", "Germany", "Austria", "STREAMING", "United States",
                                        "DEDICATED IP", "Amsterdam (203.0.113.4)"}));
}

TEST_F(LocationListTest, EachKeyOrdersAndBreaksTiesAsTheColumnSays) {
    // Sweden and Germany tie on load at 30, Sweden and France tie on distance at 2.0, and Germany
    // has no distance. These overlaps are what the tie rules below are tested with.
    const LocationTableItems rows = {countryRow("SE", 30, 2.0), countryRow("DE", 30),
                                     countryRow("FR", 10, 2.0), countryRow("AT", 50, 1.0)};
    // Makes Austria and Germany the favourites, by their positions in `rows`; reordering the rows
    // above would pick others.
    favorites_.toggle(rows[3].location->cacheId());
    favorites_.toggle(rows[1].location->cacheId());
    struct Row {
        const char* what;
        Key key;
        bool ascending;
        std::vector<std::string> expected;
    } cases[] = {
        {"title ascending", Key::title, true, {"Austria", "France", "Germany", "Sweden"}},
        {"title descending", Key::title, false, {"Sweden", "Germany", "France", "Austria"}},
        {"load descending, equal loads by title ascending",
         Key::load,
         false,
         {"Austria", "Germany", "Sweden", "France"}},
        {"load ascending", Key::load, true, {"France", "Germany", "Sweden", "Austria"}},
        {"distance ascending, ties by country name, none last",
         Key::distance,
         true,
         {"Austria", "France", "Sweden", "Germany"}},
        {"distance descending keeps none last",
         Key::distance,
         false,
         {"France", "Sweden", "Austria", "Germany"}},
        {"favourites first, then title", Key::favorites, true, {"Austria", "Germany", "France", "Sweden"}},
        {"favourites last", Key::favorites, false, {"France", "Sweden", "Austria", "Germany"}},
    };
    // The direction does not turn ties round. Load descending gives Austria with 50, then Germany
    // before Sweden at 30, then France with 10. Distance descending gives France before Sweden at
    // 2.0, then Austria at 1.0, and Germany without a distance still comes last.
    for (const auto& c : cases) {
        auto sorted = rows;
        LocationSort::sort(sorted, c.key, c.ascending, favorites_);
        EXPECT_EQ(titles(sorted), c.expected) << c.what;
    }
    EXPECT_EQ(LocationSort::keyNamed("favorites"), Key::favorites);
    // Key names must match in case, so a capital letter gives no key.
    EXPECT_FALSE(LocationSort::keyNamed("Title"));
}

TEST_F(LocationListTest, FiltersFindTitlesServicesAndCountryNamesFromCodes) {
    // The third entry is titled "United States" while its service is "Netflix UK", so it shows
    // whether a filter looks at the service as well as the title.
    const LocationList locations = {
        std::make_shared<LocationCountry>(test::country("GB")),
        std::make_shared<LocationCountry>(test::country("DE")),
        std::make_shared<LocationCountry>(test::country("US", LocationGroup::streaming, "Netflix UK", 2)),
        std::make_shared<LocationCity>(test::city("DE", "Bad Dürkheim")),
        std::make_shared<LocationCountry>(test::country("BE")),
    };
    using Variant = LocationFilter::Variant;
    struct Row {
        const char* what;
        std::optional<std::string> filter;
        Variant variant;
        std::vector<std::string> expected;
    } rows[] = {
        {"no filter",
         std::nullopt,
         Variant::title,
         {"United Kingdom", "Germany", "United States", "Bad Dürkheim", "Belgium"}},
        {"\"uk\" is the United Kingdom", "uk", Variant::title, {"United Kingdom"}},
        {"\"UK\" goes to the locale, which names it", "UK", Variant::title, {"United Kingdom"}},
        {"\"uk\" also finds a service by name",
         "uk",
         Variant::titleAndService,
         {"United Kingdom", "United States"}},
        {"\" de\" is searched as typed", " de", Variant::title, {}},
        {"\"DE\" is Germany by code", "DE", Variant::title, {"Germany"}},
        {"\"de\" is Germany by code", "de", Variant::title, {"Germany"}},
        {"case does not matter in titles", "bad d", Variant::title, {"Bad Dürkheim"}},
        {"\"be\" finds Belgium", "be", Variant::title, {"Belgium"}},
        {"favourites: only blanks pass all",
         " \t ",
         Variant::favorites,
         {"United Kingdom", "Germany", "United States", "Bad Dürkheim", "Belgium"}},
        {"city list: only blanks search blanks", " \t ", Variant::title, {}},
        {"favourites: a leading blank is kept", " kingdom", Variant::favorites, {"United Kingdom"}},
    };
    // The expected titles follow the order of `locations`, since building rows filters but does
    // not sort. "DE" finds Germany but not the German city, whose title is its own name. "
    // kingdom" matches because the blank before the word is part of "United Kingdom", so the
    // favourites filter does not trim its text.
    for (const auto& row : rows) {
        const auto found =
            titles(LocationRows::countryRows(locations, LocationFilter(row.filter, row.variant)));
        EXPECT_EQ(found, row.expected) << row.what;
    }
    // "uk" is not the country's ISO code, which is GB, yet it must still give the name.
    EXPECT_EQ(LocationFilter::derivedCountryName("uk"), "United Kingdom");
    EXPECT_EQ(LocationFilter::derivedCountryName("XK1"), "XK1") << "no name: the filter itself";
}

TEST_F(LocationListTest, CountryListPinsTheDedicatedIPsAboveTheCountries) {
    const auto locations = LocationRows::countryListLocations(
        {test::dedicatedIP("a", "203.0.113.1"), test::dedicatedIP("b", "203.0.113.2", "DE", "Berlin")},
        {test::country("AT"), test::country("SE")});
    auto rows =
        LocationRows::countryRows(locations, LocationFilter(std::nullopt, LocationFilter::Variant::title));
    // By title alone, "Berlin" would fall between "Austria" and "Sweden". Standing above Austria
    // shows that the pinned rows are kept on top.
    LocationSort::sort(rows, Key::title, true, favorites_);
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Amsterdam (203.0.113.1)", "Berlin (203.0.113.2)",
                                                      "Austria", "Sweden"}));
    // Dedicated IPs have no row kind of their own here, so code that must tell them apart has to
    // look at the location.
    for (const auto& row : rows) EXPECT_EQ(row.kind, TableItemKind::countryLocation);
}

TEST_F(LocationListTest, FavouriteSectionsLeaveOutWhatTheFilterEmptied) {
    LocationRows::FavoriteSections sections;
    sections.general = {std::make_shared<LocationCountry>(test::country("DE"))};
    sections.streaming = {
        std::make_shared<LocationCountry>(test::country("US", LocationGroup::streaming, "Hulu", 1))};
    const auto all = LocationRows::favoriteRows(
        sections, LocationFilter(std::nullopt, LocationFilter::Variant::favorites));
    // Two headers and one row under each make four. The dedicated IP section is empty and gets no
    // header.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, TableItemKind::favoriteSection);
    EXPECT_EQ(all[0].image, "ic_earth");
    EXPECT_EQ(all[0].section, LocationCategory::general);
    // A header's placeholder location reports its kind as smart, so that kind alone does not tell
    // a header from a smart location; the row kind does.
    EXPECT_EQ(all[0].location->kind(), LocationProtocol::Kind::smart);
    EXPECT_TRUE(dynamic_cast<const LocationNone*>(all[0].location.get()));
    EXPECT_EQ(all[3].kind, TableItemKind::favoriteLocation);
    EXPECT_EQ(all[3].section, LocationCategory::streaming);

    const auto hulu =
        LocationRows::favoriteRows(sections, LocationFilter("hulu", LocationFilter::Variant::favorites));
    // "hulu" matches the service of the United States entry. Nothing in the general section
    // matches, so its header disappears along with Germany.
    EXPECT_EQ(titles(hulu), (std::vector<std::string>{"STREAMING", "United States"}));
    // With all sections empty there are no rows at all, not even headers.
    EXPECT_TRUE(
        LocationRows::favoriteRows({}, LocationFilter(std::nullopt, LocationFilter::Variant::favorites))
            .empty());
}

}  // namespace
}  // namespace hv
