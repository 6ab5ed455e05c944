/*
 * Checks what adding, toggling, removing and clearing favourites leaves in memory and in the
 * preferences, which notifications these calls post, how older stored data loads, and how
 * locations are sorted. The fixture ties one Favorites to a preferences file in a temporary
 * directory and to a notification centre, and counts posts by name until a test takes them. Saving
 * is checked by loading a second Favorites from the same defaults. Fake locations and a fake
 * resolver supply the names and kinds that sorting and resolving need, so no real location list is
 * involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "foundation/Favorites.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/LocationStub.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using hv::Favorites;
using hv::LocationCategory;
using hv::LocationProtocol;
using hv::api::CacheId;
using hv::api::LocationGroup;

namespace {

// Answers with the values given to the constructor, so a test sets the country name, title, kind
// and display name that sorting may look at. The log name is simply the title.
struct FakeLocation : hv::test::LocationStub {
    Kind k;
    CacheId id;
    std::string country, titleText;
    std::optional<std::string> display;
    FakeLocation(Kind k, CacheId id, std::string country, std::string title,
                 std::optional<std::string> display = {})
        : k(k),
          id(std::move(id)),
          country(std::move(country)),
          titleText(std::move(title)),
          display(std::move(display)) {}
    Kind kind() const override { return k; }
    CacheId cacheId() const override { return id; }
    std::string title() const override { return titleText; }
    std::string logName() const override { return titleText; }
    std::string countryName() const override { return country; }
    std::optional<std::string> serverDisplayName() const override { return display; }
};

// Looks ids up by their description() text, so a test must fill `known` with that same text as the
// key. An id that was not entered resolves to null.
struct FakeResolver : hv::LocationResolver {
    std::map<std::string, std::shared_ptr<LocationProtocol>> known;
    std::shared_ptr<LocationProtocol> location(const CacheId& id) override {
        auto it = known.find(id.description());
        return it == known.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<LocationProtocol>> locations(const std::vector<CacheId>& ids) override {
        std::vector<std::shared_ptr<LocationProtocol>> out;
        for (const auto& id : ids) {
            // Ids that resolve to null are skipped, so the result can be shorter than `ids` and
            // positions need not match.
            if (auto found = location(id)) out.push_back(found);
        }
        return out;
    }
    std::shared_ptr<LocationProtocol> smartLocation() override { return nullptr; }
};

class FavoritesTest : public ::testing::Test {
  protected:
    // The body runs after all members are initialised, so the callbacks can write to posted_
    // although it is declared last.
    FavoritesTest() {
        for (const char* name :
             {Favorites::AddedNotification, Favorites::RemovedNotification, Favorites::ChangedNotification}) {
            tokens_.push_back(
                center_.addObserver(name, [this](const hv::Notification& n) { ++posted_[n.name]; }));
        }
    }
    // Hands over the counts and leaves an empty map behind, so the next call sees just the posts
    // made since this one.
    std::map<std::string, int> takePosted() { return std::exchange(posted_, {}); }

    // The order of these members matters: defaults_ takes its path from dir_, and favorites_ is
    // built from defaults_ and center_. Members are initialised in declaration order, so moving
    // favorites_ up would hand it objects that do not exist yet.
    hv::test::TempDir dir_;
    hv::UserDefaults defaults_{dir_ / "prefs.json"};
    hv::NotificationCenter center_;
    Favorites favorites_{defaults_, center_};
    std::vector<hv::NotificationCenter::Token> tokens_;
    std::map<std::string, int> posted_;
};

// `us` and `netflix` share the code "US" but differ in group and service number, so they must
// count as two favourites.
const CacheId de{"DE", LocationGroup::general, 0};
const CacheId us{"US", LocationGroup::general, 0};
const CacheId netflix{"US", LocationGroup::streaming, 7};

// The rows run in sequence on one Favorites, so each `after` list builds on the row before: the
// second row adds `de` when the first has already stored it. Inserting or reordering rows changes
// what the later ones must expect.
TEST_F(FavoritesTest, OperationsSaveAtOnceAndPostTheirNotifications) {
    using Posted = std::map<std::string, int>;
    const std::string added = Favorites::AddedNotification, removed = Favorites::RemovedNotification,
                      changed = Favorites::ChangedNotification;
    struct Row {
        const char* what;
        std::function<void(Favorites&)> operation;
        std::vector<CacheId> after;
        Posted posted;
    } rows[] = {
        {"toggle a new id saves it quietly", [](auto& f) { f.toggle(de); }, {de}, {}},
        {"add a present id changes nothing but posts",
         [](auto& f) { f.add(de); },
         {de},
         {{added, 1}, {changed, 1}}},
        {"add many leaves no duplicates",
         [](auto& f) {
             // `de` is present already and `us` is given twice, so four ids lead to three
             // favourites. A list posts one changed notification and no added one, unlike the
             // single add above.
             f.add(std::vector{de, us, netflix, us});
         },
         {de, us, netflix},
         {{changed, 1}}},
        {"clear streaming posts twice",
         [](auto& f) { f.clear(std::vector{LocationCategory::streaming}); },
         {de, us},
         {{changed, 2}}},
        {"toggle an existing id removes it",
         [](auto& f) { f.toggle(us); },
         {de},
         {{removed, 1}, {changed, 1}}},
        {"remove a missing id still posts",
         [](auto& f) { f.remove(us); },
         {de},
         {{removed, 1}, {changed, 1}}},
        {"clear all posts once", [](auto& f) { f.clear(std::nullopt); }, {}, {{changed, 1}}},
    };
    for (auto& row : rows) {
        row.operation(favorites_);
        auto now = favorites_.internalFavorites();
        auto expected = row.after;
        // Both lists are sorted by description before comparing, so the test does not depend on
        // the order in which internalFavorites() returns the ids.
        std::sort(now.begin(), now.end(), [](auto& a, auto& b) { return a.description() < b.description(); });
        std::sort(expected.begin(), expected.end(),
                  [](auto& a, auto& b) { return a.description() < b.description(); });
        EXPECT_EQ(now, expected) << row.what;
        // The whole map is compared, so an unexpected notification fails the row just as a missing
        // one does. The empty map of the first row therefore demands silence.
        EXPECT_EQ(takePosted(), row.posted) << row.what;
        // This second object shares center_ and loads after the counts were taken, so anything
        // load() posted would show up in the counts of the next row.
        Favorites reloaded(defaults_, center_);
        reloaded.load();
        EXPECT_EQ(reloaded.internalFavorites().size(), row.after.size()) << row.what << ": saved at once";
        // After the last row the list is empty and the key itself must be gone; an empty list left
        // in the preferences would fail here.
        EXPECT_EQ(defaults_.hasStoredValue("favorites"), !row.after.empty())
            << row.what << ": empty removes the key";
    }
}

TEST_F(FavoritesTest, SmartAndGeneralShareTheGeneralGroup) {
    favorites_.add(std::vector{de, netflix});
    // Asking for `smart` returns `de`, whose group is general, and leaves out the streaming id.
    EXPECT_EQ(favorites_.all(LocationCategory::smart), std::vector{de});
    EXPECT_EQ(favorites_.all(LocationCategory::streaming), std::vector{netflix});
}

// Of the four old items two survive. The server becomes id "12" from its number, with service 0
// although 9 was stored. The country in category 3 takes its id from the country code and keeps
// its service, giving "FR", streaming, 3. The "AB" country and the server named "Mine (Private)"
// leave no favourite.
TEST_F(FavoritesTest, LegacyDataIsConvertedButNotWrittenBack) {
    const auto legacy = nlohmann::json::parse(R"js({"items": [
        {"id": 12, "kind": "server", "name": "Server 12", "serviceId": 9, "countryCode": "DE", "category": 1},
        {"id": 0, "kind": "country", "serviceId": 3, "countryCode": "FR", "category": 3},
        {"id": 1, "kind": "country", "serviceId": 0, "countryCode": "AB", "category": 1},
        {"id": 2, "kind": "server", "name": "Mine (Private)", "serviceId": 0, "countryCode": "NL", "category": 1}
    ]})js");
    defaults_.set("favorites", legacy);
    favorites_.load();
    EXPECT_EQ(favorites_.internalFavorites(),
              (std::vector<CacheId>{{"12", LocationGroup::general, 0}, {"FR", LocationGroup::streaming, 3}}));
    // Loading must not save: the preferences still hold the old items, including the two that were
    // dropped.
    EXPECT_EQ(*defaults_.object("favorites"), legacy);

    // A string where an object is expected must load as an empty list. Two ids are in memory from
    // the load before, so this also shows that load() replaces the list instead of adding to it.
    defaults_.set("favorites", "garbage");
    favorites_.load();
    EXPECT_TRUE(favorites_.internalFavorites().empty());
}

TEST(FavoritesSort, ANonStrictOrderStillReturnsEveryElementOnceInOrder) {
    using Kind = LocationProtocol::Kind;
    // Two countries with the same name and title are each "before" the other.
    std::vector<std::shared_ptr<LocationProtocol>> small = {
        std::make_shared<FakeLocation>(Kind::server, CacheId{"3", LocationGroup::general, 0}, "Germany",
                                       "Berlin", "de-b"),
        std::make_shared<FakeLocation>(Kind::country, CacheId{"DE", LocationGroup::general, 0}, "Germany",
                                       "Berlin"),
        std::make_shared<FakeLocation>(Kind::country, CacheId{"DE", LocationGroup::general, 1}, "Germany",
                                       "Berlin"),
        std::make_shared<FakeLocation>(Kind::server, CacheId{"4", LocationGroup::general, 0}, "Germany",
                                       "Berlin", "de-a"),
        std::make_shared<FakeLocation>(Kind::country, CacheId{"AT", LocationGroup::general, 0}, "Austria",
                                       "Austria"),
    };
    // std::sort has undefined behaviour with a comparison in which two elements each precede the
    // other, so sortLocations must cope with such answers itself.
    Favorites::sortLocations(small);
    std::vector<std::string> order;
    for (const auto& l : small) order.push_back(l->cacheId().description());
    // Just the first place is checked, as the two tied "DE" countries have no defined order
    // between them. Five distinct descriptions show that no element was lost or doubled.
    EXPECT_EQ(order.front(), "AT-general-0");
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 5u);

    // 2,000 locations in few countries: many ties, many non-strict answers.
    std::vector<std::shared_ptr<LocationProtocol>> many;
    // The remainders make 17 * 3 * 5 = 255 combinations of country, kind and title, so 2,000 rows
    // repeat each of them several times. Rows 0 and 255, for example, agree in all three and
    // differ in display name, "srv0" against "srv2".
    for (int i = 0; i < 2000; ++i) {
        const std::string country = "Country " + std::to_string(i % 17);
        const Kind kind = i % 3 == 0 ? Kind::country : (i % 3 == 1 ? Kind::city : Kind::server);
        many.push_back(std::make_shared<FakeLocation>(
            kind, CacheId{std::to_string(i), LocationGroup::general, 0}, country,
            "Title " + std::to_string(i % 5), "srv" + std::to_string(i % 11)));
    }
    const auto started = std::chrono::steady_clock::now();
    Favorites::sortLocations(many);
    // The time is printed at the end and not asserted, so a slow machine cannot fail the test.
    const auto took = std::chrono::steady_clock::now() - started;
    std::set<std::string> seen;
    // The ids are the loop numbers, so 2,000 distinct ones mean that every location came through.
    for (const auto& l : many) seen.insert(l->cacheId().id);
    EXPECT_EQ(seen.size(), 2000u);
    // With distinct titles per country the predicate is a plain order by country name.
    std::vector<std::shared_ptr<LocationProtocol>> plain;
    // 7 and 13 have no common factor, so the names come in a mixed order, 0, 7, 1, 8 and so on,
    // and all 13 are used. The number in the title keeps titles distinct within a country.
    for (int i = 0; i < 300; ++i) {
        const std::string country = "Country " + std::to_string((i * 7) % 13);
        plain.push_back(std::make_shared<FakeLocation>(Kind::country,
                                                       CacheId{std::to_string(i), LocationGroup::general, 0},
                                                       country, country + " / " + std::to_string(i)));
    }
    Favorites::sortLocations(plain);
    // Names compare as text, so "Country 10" comes before "Country 2".
    EXPECT_TRUE(std::is_sorted(plain.begin(), plain.end(), [](const auto& a, const auto& b) {
        return a->countryName() < b->countryName();
    }));
    std::cout << "sorting 2000 favourites took "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

TEST_F(FavoritesTest, SortedLocationsLeaveOutWhatCannotBeResolved) {
    FakeResolver resolver;
    resolver.known[de.description()] =
        std::make_shared<FakeLocation>(LocationProtocol::Kind::country, de, "Germany", "Germany");
    // The resolver is passed by address and lives in this test body, so calls that resolve ids
    // have to happen before the body ends.
    favorites_.setResolver(&resolver);
    favorites_.add(std::vector{de, us});
    const auto sorted = favorites_.sortedLocations(LocationCategory::general);
    ASSERT_EQ(sorted.size(), 1u);
    EXPECT_EQ(sorted[0]->cacheId(), de);
    EXPECT_TRUE(favorites_.contains(us)) << "an unresolved id stays a favourite";
}

// An id whose text is not UTF-8 cannot be stored: the save is logged and stopped, the stored list stays.
TEST_F(FavoritesTest, AnIdThatCannotBeEncodedLeavesTheStoredListAsItWas) {
    // A valid favourite is saved first, so there is a stored list that the failing save could
    // damage.
    favorites_.add(de);
    const auto stored = defaults_.object("favorites");
    hv::test::LogCapture capture;
    // The bytes FF and FE never occur in UTF-8, so this id cannot be written as JSON text. The
    // failure has to stay inside add() and not reach the caller as an exception.
    EXPECT_NO_THROW(favorites_.add(CacheId{"Z\xFF\xFE", LocationGroup::general, 0}));
    EXPECT_EQ(defaults_.object("favorites"), stored);
    EXPECT_TRUE(capture.contains("favorites not saved"));
}

}  // namespace
