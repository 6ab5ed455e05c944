/*
 * These tests follow the proxy list from its sources, the stored preferences or the built-in
 * default, through the filtering of addresses and the ordering by distance to the ten selected
 * servers and their rotation. The controller reads its list when it is constructed, so a test has
 * to fill the preferences or the default before it calls make. An update passes through a canned
 * updater and can change the held and stored list and notify the observer, but it leaves the
 * selection of the existing controller alone.
 */
#include <gmock/gmock.h>

#include "api/core/ApiDeployment.h"
#include "api/core/CountryLocation.h"
#include "api/core/MetaProxiesController.h"
#include "platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace hv::test {
namespace {

using namespace hv::api;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Hands the controller a canned list answer.
struct CannedUpdater : MetaProxiesUpdater {
    // An empty optional plays the part of a request that brought no body.
    std::optional<std::string> answer;
    int calls = 0;
    // Completes before it returns, which is why the tests can check the outcome of an update on
    // the very next line.
    void getProxies(std::function<void(std::optional<std::string>)> completion) override {
        ++calls;
        completion(answer);
    }
};

struct CountingObserver : MetaProxiesObserver {
    int changes = 0;
    void metaProxiesDidChange() override { ++changes; }
};

// Controllers made within one test share the preferences, the updater and the URLs, so a second
// one sees what the first one stored.
class MetaProxiesControllerTest : public ::testing::Test {
  protected:
    // The default list is set through static calls and outlives the fixture, so without this reset
    // it would leak into the next test.
    ~MetaProxiesControllerTest() override { ApiDeployment::reset(); }

    std::shared_ptr<MetaProxiesController> make(const std::string& country) {
        return std::make_shared<MetaProxiesController>(apiUrl, country, updater, defaults);
    }
    void store(const nlohmann::json& list) { defaults.set(MetaProxiesController::storageKey, list); }
    // Gives an empty optional when the key is absent, which is different from a stored empty list.
    std::optional<nlohmann::json> stored() const {
        return defaults.object(MetaProxiesController::storageKey);
    }

    // The directory has to be declared before the preferences: members are initialised in
    // declaration order and the file path is built from it. Destruction runs in reverse, so the
    // directory goes last.
    TempDir dir;
    UserDefaults defaults{dir / "preferences.json"};
    std::shared_ptr<ApiUrl> apiUrl =
        std::make_shared<ApiUrl>(std::make_shared<ApiV1Info>("api.halvane.test"),
                                 std::make_shared<DIPApiInfo>("dip.halvane.test", "x"));
    std::shared_ptr<CannedUpdater> updater = std::make_shared<CannedUpdater>();
};

TEST_F(MetaProxiesControllerTest, CountryTableHoldsThePublishedCentres) {
    const auto& table = CountryLocation::builtIn();
    ASSERT_EQ(table.size(), 245u);
    struct Row {
        const char* code;
        double latitude, longitude;
        const char* name;
    } rows[] = {{"AD", 42.546245, 1.601554, "Andorra"},       {"DE", 51.165691, 10.451526, "Germany"},
                {"US", 37.09024, -95.712891, "UnitedStates"}, {"JP", 36.204824, 138.252924, "Japan"},
                {"AU", -25.274398, 133.775136, "Australia"},  {"AQ", -75.250973, -0.071389, "Antarctica"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const auto found = CountryLocation::find(table, row.code);
        ASSERT_TRUE(found);
        // The comparison is exact, without a tolerance, so the table has to hold the same decimal
        // literals as these rows.
        EXPECT_EQ(found->latitude, row.latitude);
        EXPECT_EQ(found->longitude, row.longitude);
        EXPECT_EQ(found->name, row.name);
    }
    for (const char* extra : {"AN", "GZ", "XK"}) EXPECT_TRUE(CountryLocation::find(table, extra)) << extra;
    // Takes the entry right after "US" and expects "UM", which would come earlier in an
    // alphabetical table. The table's own order is therefore part of what is checked.
    EXPECT_EQ(table[std::distance(table.begin(),
                                  std::find_if(table.begin(), table.end(),
                                               [](const auto& r) { return r.countryCode == "US"; })) +
                    1]
                  .countryCode,
              "UM");
    EXPECT_FALSE(CountryLocation::find(table, "de")) << "lookups are case-sensitive";
}

TEST_F(MetaProxiesControllerTest, FirstStartStoresTheBuiltInListAndSelectsTheNearestCountries) {
    ApiDeployment::setDefaultMetaProxies(R"({
        "US": ["198.51.100.1"], "JP": ["203.0.113.1", "203.0.113.2"], "FR": ["192.0.2.30", "192.0.2.4"],
        "DE": ["9.0.0.1", "10.0.0.2"], "AT": ["192.0.2.20"], "PL": ["192.0.2.40"], "GB": ["192.0.2.50"],
        "AU": ["203.0.113.9"]})");
    auto controller = make("DE");

    const auto list = stored();
    ASSERT_TRUE(list) << "the built-in list is stored on first start";
    EXPECT_EQ((*list)[0]["countryCode"], "AT") << "stored in code order";
    // Germany, then Austria (~500 km), Poland, France, Britain, the United States, Japan, Australia.
    EXPECT_THAT(controller->selectedServers(),
                ElementsAre("10.0.0.2", "9.0.0.1", "192.0.2.20", "192.0.2.40", "192.0.2.30", "192.0.2.4",
                            "192.0.2.50", "198.51.100.1", "203.0.113.1", "203.0.113.2"));
    // The limit applies to the selection alone; the full list still holds Australia, the farthest
    // country, at its end.
    EXPECT_EQ(controller->metaProxies().back().countryCode, "AU");
    EXPECT_EQ(controller->metaProxies().front().distance, 0);
}

// No distance can be worked out here, so the stored order has to survive. The first ten of twelve
// addresses are taken: six from "ZZ" and four from "DE".
TEST_F(MetaProxiesControllerTest, UnknownUserCountryStillSelectsTenInStoredOrder) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 12; ++i) addresses.push_back("127.0.0." + std::to_string(i + 10));
    store({{{"countryCode", "ZZ"},
            {"servers", std::vector<std::string>(addresses.begin(), addresses.begin() + 6)}},
           {{"countryCode", "DE"},
            {"servers", std::vector<std::string>(addresses.begin() + 6, addresses.end())}}});
    // The lower-case code counts as unknown too, in line with the case-sensitive table lookup.
    for (const char* country : {"", "XX", "de"}) {
        SCOPED_TRACE(country);
        auto controller = make(country);
        EXPECT_EQ(controller->selectedServers().size(), 10u);
        EXPECT_EQ(controller->metaProxies().front().countryCode, "ZZ");
    }
}

TEST_F(MetaProxiesControllerTest, TrustedHostsAndRotation) {
    std::vector<std::string> addresses;
    for (int i = 10; i < 22; ++i) addresses.push_back("127.0.0." + std::to_string(i));
    store({{{"countryCode", "DE"}, {"servers", addresses}}});
    // Set before the hosts are read, to show that an active proxy does not displace the configured
    // API host in the trusted list.
    apiUrl->setMetaproxy("127.0.0.99");
    auto controller = make("DE");

    const auto hosts = controller->trustedHosts();
    // The total is the ten selected addresses plus two API hosts. It equals the number of stored
    // addresses just by coincidence.
    ASSERT_EQ(hosts.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(hosts.begin(), hosts.begin() + 10), controller->selectedServers());
    EXPECT_EQ(hosts[10], "api.halvane.test") << "the configured host, not the meta proxy";
    EXPECT_EQ(hosts[11], "dip.halvane.test");

    // The rotation starts before the first server, so the first call moves onto index 0 and ten
    // calls visit the whole selection. The eleventh returns false and clears the current server,
    // and the call after that begins again at index 0.
    for (size_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(controller->tryNextServer());
        EXPECT_EQ(controller->currentServer(), controller->selectedServers()[i]);
    }
    EXPECT_FALSE(controller->tryNextServer());
    EXPECT_FALSE(controller->currentServer());
    EXPECT_TRUE(controller->tryNextServer()) << "an exhausted rotation starts again";
    EXPECT_EQ(controller->currentServer(), controller->selectedServers()[0]);

    store(nlohmann::json::array({{{"countryCode", "DE"}, {"servers", nlohmann::json::array()}}}));
    EXPECT_FALSE(make("DE")->tryNextServer()) << "nothing selected, nothing to rotate";
}

// A line written through the file's debug helper names the function and line that called the helper.
TEST_F(MetaProxiesControllerTest, TheRotationsLineNamesItsCaller) {
    store({{{"countryCode", "DE"}, {"servers", {"127.0.0.10"}}}});
    auto controller = make("DE");
    // The capture has to exist before the rotation runs, or the line would be missed.
    test::LogCapture capture;
    ASSERT_TRUE(controller->tryNextServer());
    std::vector<test::LogCapture::Record> lines;
    // Other log lines may be captured as well, so they are filtered by the exact message before
    // the count is checked.
    for (const auto& record : capture.records())
        if (record.message == "New MetaProxy is: 127.0.0.10") lines.push_back(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0].function, ::testing::HasSubstr("MetaProxiesController::tryNextServer()"));
    EXPECT_THAT(lines[0].file, ::testing::EndsWith("MetaProxiesController.cpp"));
}

TEST_F(MetaProxiesControllerTest, RefreshStoresOnlyAChangedList) {
    const nlohmann::json current = {{{"countryCode", "DE"}, {"servers", {"127.0.0.11", "127.0.0.12"}}},
                                    {{"countryCode", "FR"}, {"servers", {"127.0.0.13"}}}};
    // The flag says whether the update replaces the list, and the countries are those held
    // afterwards. In the first row they follow the order of the answer, FR before DE. Pure
    // additions leave the old list in place, while one missing address is enough to replace it. An
    // error body is valid JSON but does not have the shape of a list, so it is ignored like
    // unparsable text.
    struct Row {
        const char* name;
        std::optional<std::string> answer;
        bool stored;
        std::vector<std::string> countriesAfter;
    } rows[] = {
        {"same addresses, other order of countries",
         R"({"FR":["127.0.0.13"],"DE":["127.0.0.12","127.0.0.11"]})",
         true,
         {"FR", "DE"}},
        {"only additions",
         R"({"DE":["127.0.0.11","127.0.0.12","127.0.0.14"],"FR":["127.0.0.13","127.0.0.15"]})",
         false,
         {"DE", "FR"}},
        {"an address gone", R"({"DE":["127.0.0.11"],"FR":["127.0.0.13"]})", true, {"DE", "FR"}},
        {"an empty object removes the key", "{}", true, {}},
        {"an error body of a 4xx", R"({"error":"invalid key"})", false, {"DE", "FR"}},
        {"not JSON", "<html>", false, {"DE", "FR"}},
        {"no body", std::nullopt, false, {"DE", "FR"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Some rows replace or remove the stored list, so each pass restores it before it builds a
        // new controller.
        store(current);
        auto controller = make("DE");
        auto observer = std::make_shared<CountingObserver>();
        controller->setObserver(observer);
        updater->answer = row.answer;
        bool completed = false;
        controller->update([&] { completed = true; });
        // The completion runs in the failing rows too, so a caller waiting for the update is not
        // left hanging.
        EXPECT_TRUE(completed);
        EXPECT_EQ(observer->changes, row.stored ? 1 : 0);
        std::vector<std::string> countries;
        for (const auto& proxy : controller->metaProxies()) countries.push_back(proxy.countryCode);
        EXPECT_THAT(countries, ElementsAreArray(row.countriesAfter));
        // The empty answer deletes the preference key instead of storing an empty array.
        if (row.countriesAfter.empty()) {
            EXPECT_FALSE(stored());
        }
        // Two German addresses and one French one were selected at construction, and the count
        // stays 3 even after the list has been emptied.
        EXPECT_EQ(controller->selectedServers().size(), 3u)
            << "the selection changes at the next construction";
    }
}

// The same filter is checked at the three ways into the list: stored entries, a downloaded answer
// and the built-in default.
TEST_F(MetaProxiesControllerTest, OnlyIpv4LiteralsEnterTheList) {
    store({{{"countryCode", "DE"}, {"servers", {"api.evil.test", "127.0.0.11", "127.0.0.1 ", "01.2.3.4"}}}});
    auto controller = make("DE");
    EXPECT_THAT(controller->selectedServers(), ElementsAre("127.0.0.11")) << "stored entries";

    // One bad entry does not spoil its country: the valid neighbour is kept, and the text written
    // back to the preferences holds just the literals.
    updater->answer = R"({"DE":["127.0.0.11","evil.example","256.1.1.1"],"FR":["[::1]","127.0.0.12"]})";
    controller->update();
    const auto list = stored();
    ASSERT_TRUE(list);
    EXPECT_EQ(
        list->dump(),
        R"([{"countryCode":"DE","servers":["127.0.0.11"]},{"countryCode":"FR","servers":["127.0.0.12"]}])");

    ApiDeployment::setDefaultMetaProxies(R"({"DE":["localhost","192.0.2.1"]})");
    // A usable stored list takes precedence over the built-in one, so the key has to go before the
    // new default can be seen.
    defaults.remove(MetaProxiesController::storageKey);
    EXPECT_THAT(make("DE")->selectedServers(), ElementsAre("192.0.2.1")) << "built-in entries";
}

TEST_F(MetaProxiesControllerTest, UnreadableStoredListFallsBackToTheBuiltInOne) {
    ApiDeployment::setDefaultMetaProxies(R"({"DE":["192.0.2.1"]})");
    // Three kinds of unusable data: a value that is no array, an entry whose servers are a number
    // and which has no country code, and an array without entries.
    for (const nlohmann::json& bad :
         {nlohmann::json("text"), nlohmann::json::array({{{"servers", 3}}}), nlohmann::json::array()}) {
        store(bad);
        EXPECT_THAT(make("DE")->selectedServers(), ElementsAre("192.0.2.1")) << bad.dump();
        // The fallback also overwrites the unusable value, so the next start reads a proper list.
        EXPECT_EQ(stored()->dump(), R"([{"countryCode":"DE","servers":["192.0.2.1"]}])");
    }
}

}  // namespace
}  // namespace hv::test
