// Connect requests: what the shell asks the API for each location kind, the banner gate, the dedicated-IP
// checks, the failure texts, and what reaches the connection manager.
#include <map>

#include "foundation/AppNotificationName.h"
#include "foundation/Keychain.h"
#include "shell/AppFixture.h"

namespace hv::app::test {
namespace {

// The emulator's account, with a plan that asks for the banner before connecting.
std::string userWithBannerPlan() {
    // "features" and "features_ids" name the same two features. A test that adds a feature adds it
    // to both, as the one for the locked plan does.
    nlohmann::json plan = {
        {"id", 3},
        {"features", nlohmann::json::array(
                         {{{"id", 28}, {"enabled", 1}, {"visible", 1}, {"internal_name", "dedicated_ip"}},
                          {{"id", 35}, {"enabled", 1}, {"visible", 1}, {"internal_name", "banner"}}})},
        {"features_ids", {28, 35}},
        {"max_devices", 5},
        {"free", 0}};
    nlohmann::json product = {
        {"id", 12},
        {"displayname_localization", {{"strings", {{"en", "Premium"}}}, {"default_string", "Premium"}}},
        {"plan", plan},
        {"recurring", true},
        {"months", 12}};
    // Returned as text, ready to be the body of a scripted answer. The plan lies under
    // subscription, product, plan, the path by which the locked-plan test edits it after parsing
    // the text again.
    return nlohmann::json{{"id", 70001},
                          {"user_name", "demo@halvane.test"},
                          {"creationdate", "2023-03-01 09:30:00"},
                          {"user_email", "demo@halvane.test"},
                          {"active", 1},
                          {"activateddevices", "1"},
                          {"subscription",
                           {{"type", "vpn"},
                            {"active", 1},
                            {"days_left", 280},
                            {"startdate", "2024-03-01 09:30:00"},
                            {"enddate", "2030-03-01 09:30:00"},
                            {"product", product}}}}
        .dump();
}

// Each test drives app_ and looks at both ends: emulator_ records what the API was asked,
// connection_ what the manager was given. The two counters show attempts that ended with a
// notification instead of a request to the manager.
class AppConnectTest : public AppFixture {
  protected:
    void SetUp() override {
        launch();
        signIn();
        // Launching and signing in talk to the emulator too; clearing afterwards leaves only the
        // requests a test causes.
        emulator_->clearRequests();
        vpnStatusDidChange_ =
            center_.addObserver(std::string(rawValue(AppNotificationName::vpnStatusDidChange)),
                                [this](const Notification&) { ++statusPosts_; });
        updateNecessary_ =
            center_.addObserver(::hv::UI::updateNecesaey, [this](const Notification&) { ++updatePosts_; });
    }
    // Connects and waits until the request has reached the manager or failed.
    void connect(std::shared_ptr<AppLocation> location, Duration wait = 10s) {
        // Requests pile up over several calls, so the wait looks for growth from this size. The
        // counters start again at zero, otherwise the posts of an earlier attempt would end this
        // wait at once.
        const auto before = connection_->requests.size();
        statusPosts_ = updatePosts_ = 0;
        app_->performConnect(std::move(location), ConnectionInitiator::user);
        runUntil(
            [&] {
                // Four things end the wait: a new request to the manager, either notification, or
                // a banner waiting for its answer. A timeout is not reported, so the tests assert
                // the outcome they need themselves.
                return connection_->requests.size() > before || statusPosts_ > 0 || updatePosts_ > 0 ||
                       !banners_->pending.empty();
            },
            wait);
    }
    std::optional<emulator::RecordedRequest> serversRequest() {
        // Gives the first match since the last clearRequests(), so a test that connects repeatedly
        // clears before each connect. No match is a result too: it shows that no servers were
        // asked for.
        for (const auto& r : emulator_->requests())
            if (asksForServers(r)) return r;
        return std::nullopt;
    }
    static std::shared_ptr<api::Country> country(const std::string& code, api::LocationGroup section,
                                                 std::optional<std::int64_t> serviceId = std::nullopt) {
        auto c = std::make_shared<api::Country>();
        c->countryCode = code;
        c->section = section;
        c->serviceId = serviceId;
        return c;
    }

    int statusPosts_ = 0, updatePosts_ = 0;
    NotificationCenter::Token vpnStatusDidChange_, updateNecessary_;
};

TEST_F(AppConnectTest, AsksForTheServersOfEachLocationKind) {
    auto city = std::make_shared<api::City>();
    city->name = "Berlin";
    city->countryCode = "DE";
    // An optional left empty expects the query not to carry that parameter at all.
    struct Row {
        const char* name;
        std::shared_ptr<AppLocation> location;
        std::string filter;
        std::optional<std::string> country, contentId, city;
    };
    // The general country has service id 7 just like the streaming one, yet expects no content id:
    // the section decides whether the id is sent, not its presence.
    const std::vector<Row> rows = {
        {"best location: empty country, general kind", std::make_shared<LocationSmart>(), "115", "", {}, {}},
        {"general country: no service id",
         std::make_shared<LocationCountry>(country("DE", api::LocationGroup::general, 7)),
         "116",
         "DE",
         {},
         {}},
        {"streaming country: its service id",
         std::make_shared<LocationCountry>(country("US", api::LocationGroup::streaming, 7)),
         "130",
         "US",
         "7",
         {}},
        {"downloading country",
         std::make_shared<LocationCountry>(country("NL", api::LocationGroup::downloading)),
         "129",
         "NL",
         {},
         {}},
        {"city: by its name", std::make_shared<LocationCity>(city), "141", {}, {}, "Berlin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        emulator_->clearRequests();
        connect(row.location);
        const auto request = serversRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->queryValue("filter"), row.filter);
        EXPECT_EQ(request->queryValue("filter_country"), row.country);
        EXPECT_EQ(request->queryValue("filter_content_id"), row.contentId);
        EXPECT_EQ(request->queryValue("filter_city"), row.city);
        EXPECT_EQ(request->queryValue("filter_protocol"), "ipsec");  // nothing stored: IKEv2
        ASSERT_FALSE(connection_->requests.empty());
        const auto& sent = connection_->requests.back();
        // Compares pointers: the manager gets the very location object that was passed in, not an
        // equal copy.
        EXPECT_EQ(sent.location, row.location);
        EXPECT_EQ(sent.initiator, ConnectionInitiator::user);
        if (row.city) continue;  // the emulator's city form answers with no servers
        // An empty list would let the loop below pass without checking a server.
        ASSERT_FALSE(sent.servers.empty());
        for (const auto& server : sent.servers) EXPECT_EQ(server->section, row.location->group());
    }
    // Connecting also stores the location as the selected one, so after the loop the last row, the
    // city, is what remains.
    EXPECT_EQ(settings_->selectedLocation(), rows.back().location->cacheId());
}

TEST_F(AppConnectTest, TheSelectedProtocolIsAskedFor) {
    // The third stored value is not a known protocol and falls back to "ipsec", the same value
    // that is sent when nothing is stored.
    for (auto [stored, expected] : std::vector<std::pair<const char*, const char*>>{
             {"wireguard", "wireguard"}, {"ipsec", "ipsec"}, {"openvpn_x", "ipsec"}}) {
        // Changed while the app is running: the setting is read again for each connect request.
        defaults_->set("selectedProtocol", stored);
        emulator_->clearRequests();
        connect(std::make_shared<LocationSmart>());
        ASSERT_TRUE(serversRequest());
        EXPECT_EQ(serversRequest()->queryValue("filter_protocol"), expected) << stored;
    }
}

TEST_F(AppConnectTest, ContentBlockingGoesOnlyToWireGuardConfigurations) {
    defaults_->set("selectedProtocol", "wireguard");
    defaults_->set("privacySettingBlockContent", true);
    connect(std::make_shared<LocationSmart>());
    ASSERT_FALSE(connection_->requests.empty());
    // The comparison works both ways: with the setting on, the flag must be true for WireGuard
    // configurations and false for those of other protocols.
    for (const auto& server : connection_->requests.back().servers)
        for (const auto& configuration : server->configurations)
            EXPECT_EQ(configuration->useRode, configuration->type == api::APIProtocol::wireguard);
}

TEST_F(AppConnectTest, RateLimitedServerListLeavesNoMessage) {
    emulator_->rateLimit("servers", 120);
    connect(std::make_shared<LocationSmart>());
    // connect() may already have returned on the update notification, which this path posts as
    // well, so the status post needs a wait of its own.
    runUntil([&] { return statusPosts_ > 0; });
    EXPECT_EQ(statusPosts_, 1);
    EXPECT_GE(updatePosts_, 1);
    EXPECT_FALSE(app_->lastConnectionErrorMessage());
    EXPECT_TRUE(connection_->requests.empty());
}

TEST_F(AppConnectTest, ServerListFailuresAndEmptyListsSetTheirTexts) {
    // A request that fails and one that succeeds with an empty list get different texts. The
    // second attempt's text replaces the first one's, and neither attempt reaches the manager.
    emulator_->script("GET", "servers", {500, {}, "broken"});
    connect(std::make_shared<LocationSmart>());
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::couldNotGetServerText);
    emulator_->script("GET", "servers", {200, {}, "[]"});
    connect(std::make_shared<LocationSmart>());
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::noServersFoundText);
    EXPECT_TRUE(connection_->requests.empty());
}

TEST_F(AppConnectTest, ABannerClosedOtherThanOkStartsNoConnection) {
    emulator_->script("GET", "users/me", {200, {{"Content-Type", "application/json"}}, userWithBannerPlan()},
                      0);
    bool refreshed = false;
    // The signed-in account was loaded before the script was set. The user has to be fetched
    // again, and the fetch has to finish, before a connect can meet the plan with the banner
    // feature.
    api_->getCurrentUser(true, [&](api::Result<api::User> r) { refreshed = r.ok(); });
    ASSERT_TRUE(runUntil([&] { return refreshed; }));
    // "ok" has to be last: each pass expects that no request has reached the manager yet, which
    // also checks that the previous pass's answer started nothing.
    for (const char* result : {"cancel", "timeout", "convert", "unknown", "ok"}) {
        SCOPED_TRACE(result);
        // An answered banner stays in the list. Left there, it would end the wait in connect() at
        // once and spoil the count of one below.
        banners_->pending.clear();
        banners_->zones.clear();
        connect(std::make_shared<LocationSmart>());
        ASSERT_EQ(banners_->pending.size(), 1u);
        // The expected zone takes its value from the channel configuration in use, so the test
        // does not depend on what that value is.
        const BannerZones::BannerZone beforeConnect{
            BannerZones::Zone::beforeConnect,
            settings_->currentChannelConfiguration().bannerZones._beforeConnect};
        EXPECT_EQ(banners_->zones, std::vector<BannerZones::BannerZone>{beforeConnect});
        EXPECT_TRUE(connection_->requests.empty());
        banners_->pending.front()(result);
    }
    // No event loop runs between the last answer and this count, so "ok" has to hand the request
    // to the manager before its callback returns.
    EXPECT_EQ(connection_->requests.size(), 1u);  // only "ok" connected
}

TEST_F(AppConnectTest, AnExpiredDedicatedIpShowsItsMessageAndAsksNothing) {
    auto dip = std::make_shared<api::DedicatedIP>("dip-token");
    dip->ip = "198.51.100.9";  // no expiry date: not valid
    connect(std::make_shared<LocationDedicatedIP>(dip));
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::expiredDIPConnectionText);
    // connect() zeroed the counter, so this attempt posted its end exactly once.
    EXPECT_EQ(statusPosts_, 1);
    EXPECT_FALSE(serversRequest());
}

TEST_F(AppConnectTest, ASingleServerIsRefreshedThenConnected) {
    // This first connect only serves to obtain a server that the emulator knows, so that its id
    // can be asked for below.
    connect(std::make_shared<LocationSmart>());
    ASSERT_FALSE(connection_->requests.empty());
    // A copy, so that emptying its fields leaves the server in the recorded request untouched.
    auto server = std::make_shared<api::Server>(*connection_->requests.back().servers.front());
    server->configurations.clear();
    server->dnsName.clear();
    auto location = std::make_shared<LocationServer>(server);
    emulator_->clearRequests();
    connect(location);
    const auto request = serversRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/hv/servers/" + std::to_string(server->id));
    // One request from the preparation and one from the connect under test.
    ASSERT_EQ(connection_->requests.size(), 2u);
    // The vectors compare shared pointers, so the manager must receive the same server object. The
    // checks after it show that the refresh filled in that object rather than a new one.
    EXPECT_EQ(connection_->requests.back().servers, std::vector<std::shared_ptr<api::Server>>{server});
    EXPECT_FALSE(server->configurations.empty());
    EXPECT_FALSE(server->dnsName.empty());
}

TEST_F(AppConnectTest, TheManagersAnswerBecomesTheMessage) {
    connect(std::make_shared<LocationSmart>());
    ASSERT_FALSE(connection_->requests.empty());
    // A reference into the recorded requests, valid because no further connect adds to them in
    // this test. The one completion is called again and again, and each answer replaces the
    // message of the one before.
    auto& completion = connection_->requests.back().completion;
    // Without a ConnectionError the general text is shown and "socket closed" does not appear in
    // the message.
    completion(ConnectFailure{std::nullopt, "socket closed"});
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::vpnConnectionMessageText);
    // This kind shows its localized message alone, whereas the unavailable manager below also gets
    // its detail text on a second line.
    const vpncore::ConnectionError error(vpncore::ConnectionError::ErrorKind::configurationError,
                                         vpncore::VPNProtocol::wireguard, 12, "no DNS name");
    completion(ConnectFailure{error, ""});
    EXPECT_EQ(app_->lastConnectionErrorMessage(), error.localizedMessage());
    // A failure of this machine says what is missing.
    const vpncore::ConnectionError daemon(vpncore::ConnectionError::ErrorKind::vpnManagerUnavailable,
                                          vpncore::VPNProtocol::ikev2, 12,
                                          "The IPsec daemon does not answer");
    completion(ConnectFailure{daemon, ""});
    EXPECT_EQ(app_->lastConnectionErrorMessage(),
              daemon.localizedMessage() + "\nThe IPsec daemon does not answer");
    // An empty answer means success and clears the message left by the failures.
    completion(std::nullopt);
    EXPECT_FALSE(app_->lastConnectionErrorMessage());
}

// The user's last word wins over a connect request still waiting: for the previous tunnel's stop, or for its
// server list. A stop ends it; another location replaces it. Each time the next connect request is the
// barrier: by the time it reaches the manager, whatever the earlier one would have done has been done.
TEST_F(AppConnectTest, AStopOrAnotherLocationDuringTheWaitEndsTheWaitingRequest) {
    // Adds up booleans, so the result is the number of server list requests since the last
    // clearRequests().
    const auto serverLists = [&] {
        int n = 0;
        for (const auto& r : emulator_->requests()) n += asksForServers(r);
        return n;
    };
    auto best = std::make_shared<LocationSmart>();
    auto germany = std::make_shared<LocationCountry>(country("DE", api::LocationGroup::general));

    // Stopped while the previous tunnel goes down: nothing is asked, nothing connects.
    connection_->holdDisconnects = true;
    // While disconnects are held, each of the four calls leaves one completion behind: a connect
    // first takes the previous tunnel down, and a stop does the same. That gives the 4 expected
    // below.
    app_->performConnect(germany, ConnectionInitiator::user);
    app_->performDisconnect();
    // Another location chosen meanwhile: only that one goes on.
    app_->performConnect(germany, ConnectionInitiator::user);
    app_->performConnect(best, ConnectionInitiator::user);
    ASSERT_EQ(connection_->held.size(), 4u);
    // Released in the order they were made, so the three outdated ones finish before the last. A
    // disconnect may have been asked for without a completion, hence the check.
    for (auto& completion : connection_->held) {
        if (completion) completion(std::nullopt);
    }
    connection_->holdDisconnects = false;
    ASSERT_TRUE(runUntil([&] { return !connection_->requests.empty(); }));
    ASSERT_EQ(connection_->requests.size(), 1u);
    EXPECT_EQ(connection_->requests.back().location, best);
    // All four disconnects have completed, but only the last connect went on to ask for servers.
    EXPECT_EQ(serverLists(), 1);

    // Stopped while the server list is on its way: its answer connects nothing.
    emulator_->clearRequests();
    // Disconnects are no longer held, so this request gets as far as asking for its server list
    // before the stop.
    app_->performConnect(germany, ConnectionInitiator::user);
    app_->performDisconnect();
    app_->performConnect(best, ConnectionInitiator::user);
    // Waits for both lists, Germany's and the best location's. Otherwise the count of requests
    // could be taken before the stopped one had its chance to connect.
    ASSERT_TRUE(runUntil([&] { return connection_->requests.size() > 1 && serverLists() == 2; }));
    // One request from the first half, which was not cleared, and one from this half.
    ASSERT_EQ(connection_->requests.size(), 2u);
    EXPECT_EQ(connection_->requests.back().location, best);
}

TEST_F(AppConnectTest, WithoutATokenNothingIsAsked) {
    bool out = false;
    api_->logout([&](api::VoidResult) { out = true; });
    ASSERT_TRUE(runUntil([&] { return out; }));
    hv::Keychain::remove(AppDelegate::tokenKeychainService);
    // Taken after the logout, so that a disconnect caused by the logout is not counted against the
    // connect.
    const int disconnects = connection_->disconnects;
    // None of the events that end the wait is expected, so it lasts its full length; 300 ms
    // replaces the default of 10 s.
    connect(std::make_shared<LocationSmart>(), 300ms);
    // The attempt is given up before it even takes the previous tunnel down.
    EXPECT_EQ(connection_->disconnects, disconnects);
    EXPECT_FALSE(serversRequest());
}

}  // namespace
}  // namespace hv::app::test

namespace hv::app::test {
namespace {

using AppLocationsTest = AppConnectTest;

TEST_F(AppLocationsTest, CountriesAreBuiltFromTheirOwnCities) {
    // Has a value once the callback has run, whether with a list or an error; ok() then tells the
    // two apart.
    std::optional<api::Result<api::CountryList>> countries;
    app_->getCountries([&](api::Result<api::CountryList> r) { countries = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return countries.has_value(); }));
    ASSERT_TRUE(countries->ok());
    std::optional<api::Result<api::CityList>> cities;
    // The cities are fetched straight from the API, without filters, as an independent count to
    // compare with. IKEv2 is the protocol the app uses when none is stored, so both sides describe
    // the same servers.
    api_->getCities(api::APIProtocol::ikev2, std::nullopt, std::nullopt, std::nullopt,
                    [&](api::Result<api::CityList> r) { cities = std::move(r); });
    ASSERT_TRUE(runUntil([&] { return cities.has_value(); }));
    ASSERT_TRUE(cities->ok());
    std::map<std::string, std::int64_t> citiesByCountry;
    for (const auto& city : cities->value()) ++citiesByCountry[city->countryCode];
    // With equal sizes and matching counts no country can be missing. A country without cities
    // would be added to the map with 0 by the lookup below, which is why the sizes are compared
    // first.
    ASSERT_EQ(countries->value().size(), citiesByCountry.size());
    for (const auto& country : countries->value())
        EXPECT_EQ(country->citiesCount, citiesByCountry[country->countryCode]) << country->countryCode;
}

TEST_F(AppLocationsTest, StreamingAndDownloadingListsMarkTheirSectionAndAlwaysComplete) {
    for (bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "streaming" : "downloading");
        std::optional<api::Result<api::CountryList>> list;
        // Used for both calls of a pass; it writes to the list outside, which therefore has to be
        // emptied in between.
        auto done = [&](api::Result<api::CountryList> r) { list = std::move(r); };
        streaming ? app_->getStreamingLocations(done) : app_->getDownloadingLocations(done);
        ASSERT_TRUE(runUntil([&] { return list.has_value(); }));
        ASSERT_TRUE(list->ok());
        // Without an entry the section check below would prove nothing.
        ASSERT_FALSE(list->value().empty());
        for (const auto& country : list->value())
            EXPECT_EQ(country->section,
                      streaming ? api::LocationGroup::streaming : api::LocationGroup::downloading);

        // An answer that does not decode is no request error: the list still hears of it.
        emulator_->script("GET", "servers", {200, {}, "{not json"});
        // Emptied so that the next wait ends with the second answer and not at once with the
        // first. The scripted answer is used up by one request, so the second pass begins with the
        // emulator's real list again.
        list.reset();
        streaming ? app_->getStreamingLocations(done) : app_->getDownloadingLocations(done);
        ASSERT_TRUE(runUntil([&] { return list.has_value(); }));
        EXPECT_FALSE(list->ok());
    }
}

TEST_F(AppLocationsTest, ALockedPlanGetsEmptyListsWithoutAsking) {
    // Starts from the banner plan and adds the locking feature, so the rest of the account stays
    // the same.
    auto user = nlohmann::json::parse(userWithBannerPlan());
    user["subscription"]["product"]["plan"]["features"].push_back(
        {{"id", 23}, {"enabled", 1}, {"visible", 1}, {"internal_name", "lock_client"}});
    user["subscription"]["product"]["plan"]["features_ids"].push_back(23);
    emulator_->script("GET", "users/me", {200, {{"Content-Type", "application/json"}}, user.dump()}, 0);
    bool refreshed = false;
    api_->getCurrentUser(true, [&](api::Result<api::User> r) { refreshed = r.ok(); });
    ASSERT_TRUE(runUntil([&] { return refreshed; }));
    emulator_->clearRequests();
    // Counts only answers that are both successful and empty; an error would leave the sum below
    // 4.
    int empty = 0;
    auto countries = [&](api::Result<api::CountryList> r) { empty += r.ok() && r.value().empty(); };
    app_->getCountries(countries);
    app_->getStreamingLocations(countries);
    app_->getDownloadingLocations(countries);
    app_->getCities("DE", [&](api::Result<api::CityList> r) { empty += r.ok() && r.value().empty(); });
    // Checked without running the event loop, so the four callbacks must have been called before
    // their functions returned.
    EXPECT_EQ(empty, 4);
    EXPECT_FALSE(serversRequest());
}

}  // namespace
}  // namespace hv::app::test

namespace hv::app::test {
namespace {

// Valid in contrast to a dedicated IP without an expiry date: this one ends 24 * 30 = 720 hours
// from now by the system clock.
std::shared_ptr<api::DedicatedIP> validDedicatedIp(const std::string& ip) {
    auto dip = std::make_shared<api::DedicatedIP>("dip-token-1");
    dip->ip = ip;
    dip->expireDate = api::dateNow(Clock::system()) + std::chrono::hours(24 * 30);
    return dip;
}

TEST_F(AppConnectTest, ADedicatedIpConnectsToItsCandidatesMarkedAsItsOwn) {
    // A server of the emulator's list stands in for the dedicated address.
    connect(std::make_shared<LocationSmart>());
    ASSERT_FALSE(connection_->requests.empty());
    // A copy of the address, since the next connect adds to the requests it was read from.
    const auto address = connection_->requests.back().servers.front()->ip;
    auto dip = validDedicatedIp(address);
    emulator_->clearRequests();
    connect(std::make_shared<LocationDedicatedIP>(dip));
    const auto request = serversRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/hv/servers/dip");
    ASSERT_EQ(connection_->requests.size(), 2u);
    for (const auto& server : connection_->requests.back().servers) {
        // Each candidate points to the same dedicated IP object that was connected to, and its
        // section is the dedicated one instead of that of the list the server came from.
        EXPECT_EQ(server->dedicatedIP, dip);
        EXPECT_EQ(server->section, api::LocationGroup::dedictatedIP);
    }
}

TEST_F(AppConnectTest, AFailedDedicatedIpCallWithoutChangedAddressesIsNotRetried) {
    emulator_->script("GET", "servers/dip", {500, {}, "broken"}, 0);
    // Declared before the token, so the observer that writes to it is gone first when the test
    // ends.
    int changed = 0;
    auto token =
        center_.addObserver("DedicatedIPs.ChangedNotification", [&](const Notification&) { ++changed; });
    connect(std::make_shared<LocationDedicatedIP>(validDedicatedIp("198.51.100.9")));
    // connect() may have returned on the update notification; the failure text is complete once
    // the status has been posted.
    ASSERT_TRUE(runUntil([&] { return statusPosts_ > 0; }));
    EXPECT_EQ(app_->lastConnectionErrorMessage(), AppDelegate::couldNotGetServerText);
    // The failed call leads to one change notification, yet the addresses are the same as before,
    // so the count below stays at a single candidate call.
    EXPECT_EQ(changed, 1);
    int candidateCalls = 0;
    for (const auto& r : emulator_->requests()) candidateCalls += r.path == "/hv/servers/dip";
    EXPECT_EQ(candidateCalls, 1);
    EXPECT_TRUE(connection_->requests.empty());
}

}  // namespace
}  // namespace hv::app::test
