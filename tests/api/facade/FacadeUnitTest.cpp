/*
 * These tests run the API layer without a network: host literals and certificate trust, the
 * refresh timer's bounds, the version 2 backend, the facade's filter ids and the merging of
 * dedicated IP records. The trust tests read PEM files made by TestPki into OpenSSL objects and
 * pass raw pointers to the evaluator, so the owning shared pointers have to stay in scope. The
 * facade test swaps in a recording backend and compares the calls it received, in order. Where a
 * completion is passed, its result is read right after the call returns, so these paths must
 * complete synchronously.
 */
#include <gmock/gmock.h>

#include <openssl/pem.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "api/core/API.h"
#include "api/core/ApiVersion2.h"
#include "api/core/HVServerTrustManager.h"
#include "api/core/Ipv4Literal.h"
#include "api/model/DedicatedIPList.h"
#include "support/TestPki.h"

namespace hv::test {
namespace {

using namespace hv::api;

// Reads the whole file as text and lets OpenSSL parse the first certificate in it. The returned
// pointer owns the certificate and releases it with X509_free. A missing or unparsable file gives
// a pointer that holds null rather than an exception, so a bad path shows up only where the
// certificate is used.
std::shared_ptr<X509> readCertificate(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    // A memory BIO made this way reads straight from the string's buffer without copying it, so
    // the string must stay alive and unchanged until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::shared_ptr<X509>(certificate, X509_free);
}

// The accepted values include both ends of the octet range, 0 and 255.
TEST(Ipv4LiteralTest, OnlyFourPlainOctets) {
    for (const char* yes : {"0.0.0.0", "192.0.2.1", "255.255.255.255", "127.0.0.13"})
        EXPECT_TRUE(isIPv4Literal(yes)) << yes;
    // The rejected forms each break one rule: an octet above 255, too few or too many octets, a
    // leading zero, surrounding blanks, an empty octet, four digits, a name, a port, brackets, or
    // no text at all. The strictness matters because the trust manager below picks its evaluation
    // by this kind of distinction.
    for (const char* no : {"256.1.1.1", "1.2.3", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "1.2.3.4.5", "1..2.3",
                           "1.2.3.", "1234.1.1.1", "localhost", "127.0.0.1:443", "[::1]", ""}) {
        EXPECT_FALSE(isIPv4Literal(no)) << no;
    }
}

TEST(ServerTrustManagerTest, MapsLiteralsToThePinnedRootNamesToTheDefaultAndRefusesTheRest) {
    TestPki pki;
    HVServerTrustManager manager(
        {"192.0.2.7", "api.halvane.test", "256.1.1.1", "01.2.3.4", "localhost:8443", "127.0.0.1:9443"},
        readCertificate(pki.root().cert));
    using Kind = ServerTrustChoice::Kind;
    struct Row {
        const char* host;
        Kind kind;
    } rows[] = {{"192.0.2.7", Kind::custom},
                {"api.halvane.test", Kind::defaultEvaluation},
                {"256.1.1.1", Kind::defaultEvaluation},
                {"01.2.3.4", Kind::defaultEvaluation},
                {"localhost", Kind::defaultEvaluation},
                {"127.0.0.1", Kind::defaultEvaluation},
                {"192.0.2.8", Kind::refuse},
                {"other.halvane.test", Kind::refuse}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        const ServerTrustChoice choice = manager.choice(row.host);
        EXPECT_EQ(choice.kind, row.kind);
        // Comparing the evaluators shows that the choice hands out the manager's own pinned
        // evaluator and not another one built for the host.
        if (row.kind == Kind::custom) {
            EXPECT_EQ(choice.evaluator, manager.pinnedEvaluator());
        }
    }
}

// The evaluator returns an optional error, so an empty result means the chain is accepted; that is
// why success is checked with EXPECT_FALSE. The first certificate in the vector is the server's
// own, and its link to the pinned root settles the answer.
TEST(PinnedEvaluatorTest, OnlyTheServersOwnCertificateDecides) {
    TestPki pki;
    const auto root = readCertificate(pki.root().cert);
    const auto leafUnderRoot = readCertificate(pki.leaf("direct", {{}, {}, "", Issuer::Root}).cert);
    const auto leafElsewhere = readCertificate(pki.leaf("other", {{}, {}, "", Issuer::OtherRoot}).cert);
    const auto otherRoot = readCertificate(pki.otherRoot().cert);
    HVPinnedCertificatesTrustEvaluator evaluator(root);

    EXPECT_FALSE(evaluator.evaluate({leafUnderRoot.get()}, "192.0.2.1")) << "no names needed";
    // The second certificate here is an unrelated root, and the chain still passes because the
    // leaf in front of it was issued by the pinned root.
    EXPECT_FALSE(evaluator.evaluate({leafUnderRoot.get(), otherRoot.get()}, "192.0.2.1"))
        << "a later certificate that fails is only logged";
    const auto refused = evaluator.evaluate({leafElsewhere.get(), otherRoot.get()}, "192.0.2.1");
    // ASSERT is needed here and not EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ServerTrustError::Kind::certificatePinningFailed);
    EXPECT_EQ(refused->host, "192.0.2.1");
    // An empty chain is an error and not a vacuous success. It reports the same kind as a failed
    // pin, whereas a missing pinned certificate below has a kind of its own.
    EXPECT_EQ(evaluator.evaluate(std::vector<X509*>{}, "192.0.2.1")->kind,
              ServerTrustError::Kind::certificatePinningFailed);
    EXPECT_EQ(HVPinnedCertificatesTrustEvaluator(nullptr).evaluate({leafUnderRoot.get()}, "192.0.2.1")->kind,
              ServerTrustError::Kind::noCertificatesFound);

    // Input that does not yield a certificate gives an empty result and no exception, so callers
    // have to test the pointer before pinning with it.
    EXPECT_TRUE(HVPinnedCertificatesTrustEvaluator::certificateFromBase64(pki.root().derBase64));
    EXPECT_FALSE(HVPinnedCertificatesTrustEvaluator::certificateFromBase64("bm90IGEgY2VydGlmaWNhdGU="));
    EXPECT_FALSE(HVPinnedCertificatesTrustEvaluator::certificateFromBase64("%%%%"));
}

// The ceiling is the longest period whose milliseconds a timer holds (an int): 2147483 s, about 24.8 days.
// 4294968 s is the first whole second whose milliseconds no longer fit 32 bits unsigned either.
TEST(StatusIntervalTest, TimersNeverGetAStormOrForever) {
    constexpr double longest = 2147483;
    // Values under 60 rise to 60, including zero and negatives, and finite values above the
    // ceiling drop to it. Infinity and NaN fall back to 1200 instead: NaN fails every ordered
    // comparison, so a plain clamp would not handle it, and infinity is not treated as a very long
    // period.
    struct Row {
        double given, used;
    } rows[] = {{1200, 1200},
                {300, 300},
                {60, 60},
                {59, 60},
                {0, 60},
                {-1, 60},
                {-5, 60},
                {std::numeric_limits<double>::infinity(), 1200},
                {std::nan(""), 1200},
                {2147483, longest},
                {2147484, longest},
                {4294968, longest},
                {3e6, longest},
                {1e10, longest},
                {1e300, longest}};
    for (const auto& row : rows) {
        Status status;
        status.statusUpdateInterval = row.given;
        const double used = API::statusRefreshInterval(status);
        EXPECT_EQ(used, row.used) << row.given;
        // Rounding up gives the worst case for a timer. The ceiling of 2147483 s becomes
        // 2147483000 ms, just under the int maximum of 2147483647, while 2147484 s would give
        // 2147484000 and overflow.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(used));
        EXPECT_LE(ms.count(), std::numeric_limits<int>::max()) << row.given;
    }
}

// The lambdas capture the counter by reference and the count is checked straight after the calls,
// so a backend that completed later would fail here.
TEST(ApiVersion2Test, EveryOperationCompletesOnceWithAnErrorAndSendsNothing) {
    ApiVersion2 backend("k", "s", "UUID", std::make_shared<ApiUrl>());
    int calls = 0;
    // The negated result adds 1 for an error and 0 for a success, so one counter covers both the
    // number of completions and their outcome.
    backend.getStatus([&](Result<Status> r) { calls += !r.ok(); });
    backend.login("u", "p", false, [&](VoidResult r) { calls += !r.ok(); });
    backend.getCountries(44, APIProtocol::wireguard, {}, {},
                         [&](Result<CountryList> r) { calls += !r.ok(); });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(backend.token(), "");
    EXPECT_FALSE(backend.rateLimit(Endpoint::status));
    EXPECT_FALSE(backend.isUsingMetaProxy());
}

// Records the filter id each location query of the facade hands to its backend.
class FilterRecorder final : public ApiCommunicateable {
  public:
    // Kept in call order as a label and the filter id, so one comparison can check which query
    // arrived, with which id, and in what sequence.
    std::vector<std::pair<std::string, std::int64_t>> calls;
    std::optional<std::string> token() const override { return std::nullopt; }
    std::string apiHost() const override { return ""; }
    std::string baseUrl() const override { return ""; }
    std::shared_ptr<HttpSession> sessionManager() const override { return nullptr; }
    bool isUsingMetaProxy() const override { return false; }
    void recreateSession() override {}
    void getUser(CallCompletion<User>) override {}
    void login(const std::string&, const std::string&, bool, std::function<void(VoidResult)>) override {}
    void logout(std::function<void(VoidResult)>) override {}
    std::optional<Date> rateLimit(Endpoint) override { return std::nullopt; }
    void setRateLimit(Endpoint, std::uint64_t) override {}
    void login(const std::string&, const std::string&, CallCompletion<User>) override {}
    // Like the other overrides, this one drops its completion without calling it, which lets the
    // test pass nullptr to the facade's queries.
    void getCountries(std::int64_t f, APIProtocol, std::optional<double>, std::optional<double>,
                      CallCompletion<CountryList>) override {
        calls.emplace_back("countries", f);
    }
    void getGeneralServers(std::int64_t f, APIProtocol, const std::string&, std::optional<double>,
                           std::optional<double>, CallCompletion<ServerList>) override {
        calls.emplace_back("general", f);
    }
    void getAllCityServers(std::int64_t f, APIProtocol, const City&, std::optional<double>,
                           std::optional<double>, CallCompletion<ServerList>) override {
        calls.emplace_back("allCity", f);
    }
    void getServer(std::int64_t, APIProtocol, CallCompletion<std::shared_ptr<Server>>) override {}
    void getLocationServers(std::int64_t f, APIProtocol, const std::optional<std::string>&,
                            std::optional<std::int64_t>, CallCompletion<ServerList>) override {
        calls.emplace_back("location", f);
    }
    // The label differs from the method name: the facade's country and city server queries both
    // end in this override, and both are expected as "cityServers".
    void getCountryServers(std::int64_t f, APIProtocol, const std::string&,
                           CallCompletion<ServerList>) override {
        calls.emplace_back("cityServers", f);
    }
    void getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP>, APIProtocol,
                                 CallCompletion<ServerList>) override {}
    void updateUser(UserField, const std::string&, const std::optional<std::string>&,
                    std::function<void(VoidResult)>) override {}
    void createUser(const std::string&, const std::string&, std::function<void(VoidResult)>) override {}
    void getStatus(CallCompletion<Status>) override {}
    void getAuthToken(CallCompletion<std::string>) override {}
    std::optional<OAuthToken> oauthToken() const override { return std::nullopt; }
    std::string authorizationHeader(bool) const override { return ""; }
    void getCities(std::int64_t f, const std::optional<std::string>&, APIProtocol, std::optional<double>,
                   std::optional<double>, CallCompletion<CityList>) override {
        calls.emplace_back("cities", f);
    }
    void getDevices(CallCompletion<std::vector<Device>>) override {}
    void getDefaultFavorites(std::int64_t f, CallCompletion<FavoriteList>) override {
        calls.emplace_back("favorites", f);
    }
};

// The ids below are all different, so a query that takes a neighbour's id cannot pass by
// coincidence.
TEST(FacadeFilterTest, EachQueryTakesItsFilterId) {
    API facade;
    FilterIds ids;
    ids.countries = {44, 116, 50};
    ids.downloading = {46, 129};
    ids.streaming = {48, 130};
    ids.cities = {140, 141, 142, 143, 144};
    ids.servers = {115};
    ids.defaultFavorites = 52;
    facade.setFilters(ids);
    auto recorder = std::make_shared<FilterRecorder>();
    // From here on the facade talks to the recorder. The test keeps its own shared pointer so that
    // it can read the calls afterwards.
    facade.setApi(recorder);
    const auto p = APIProtocol::wireguard;
    City berlin;
    berlin.name = "Berlin";
    facade.getCountries(ServerProfile::general, p, {}, {}, nullptr);
    facade.getCountries(ServerProfile::downloading, p, {}, {}, nullptr);
    facade.getCountries(ServerProfile::streaming, p, {}, {}, nullptr);
    // The country code decides the id: with "DE" the fourth city id, 143, is expected, and without
    // a country the first, 140.
    facade.getCities(p, std::string("DE"), {}, {}, nullptr);
    facade.getCities(p, std::nullopt, {}, {}, nullptr);
    facade.getGeneralServers("DE", p, {}, {}, nullptr);
    facade.getAllCityServers(p, berlin, {}, {}, nullptr);
    // With a country, the profile picks the id: 129 for downloading, 130 for streaming and 116 for
    // general. For the general profile an empty or absent country switches to the server id 115,
    // so both forms of "no country" have to be treated alike.
    facade.getLocationServers(std::string("DE"), p, ServerProfile::downloading, {}, nullptr);
    facade.getLocationServers(std::string("DE"), p, ServerProfile::streaming, 7, nullptr);
    facade.getLocationServers(std::string("DE"), p, ServerProfile::general, {}, nullptr);
    facade.getLocationServers(std::string(""), p, ServerProfile::general, {}, nullptr);
    facade.getLocationServers(std::nullopt, p, ServerProfile::general, {}, nullptr);
    facade.getCountryServers("Berlin", p, nullptr);
    facade.getCityServers("Berlin", p, nullptr);
    facade.getDefaultFavorites(nullptr);
    using Call = std::pair<std::string, std::int64_t>;
    // ElementsAre demands the exact length and order, so a query that reached the backend twice or
    // not at all would fail as well.
    EXPECT_THAT(
        recorder->calls,
        ::testing::ElementsAre(Call{"countries", 44}, Call{"countries", 46}, Call{"countries", 48},
                               Call{"cities", 143}, Call{"cities", 140}, Call{"general", 50},
                               Call{"allCity", 142}, Call{"location", 129}, Call{"location", 130},
                               Call{"location", 116}, Call{"location", 115}, Call{"location", 115},
                               Call{"cityServers", 141}, Call{"cityServers", 141}, Call{"favorites", 52}));
}

// A facade without a configured backend already behaves like a version 2 one: callers get an error
// during the call instead of a completion that never comes, and the failed request leaves no
// cached status.
TEST(FacadeTest, BeforeConfigurationNothingIsSentAndNothingWaits) {
    API facade;
    EXPECT_EQ(facade.version(), ApiVersion::v2);
    EXPECT_EQ(facade.token(), "");
    EXPECT_FALSE(facade.rateLimit(Endpoint::status));
    int completions = 0;
    facade.getStatus([&](Result<Status> r) { completions += !r.ok(); });
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(facade.status());
}

// Builds a record whose country and city are fixed, so that tests vary just the token, address and
// expiry. A time of 0 stands for a record that is not valid, as the status checks below show.
std::shared_ptr<DedicatedIP> record(const std::string& token, const std::string& ip, double since1970) {
    auto r = std::make_shared<DedicatedIP>(token);
    r->ip = ip;
    r->countryCode = "DE";
    r->city = "Berlin";
    r->expireDate = dateSince1970(since1970);
    return r;
}

// The answer is matched to the held records by token, never by position. Held records that the
// answer lacks stay in the list, and what happens to their expiry depends on the state they were
// in.
TEST(DedicatedIPListTest, RefreshMergesByTokenAndReportsMovedAddresses) {
    const double now = 1'700'000'000, future = now + 86400, past = now - 86400;
    DedicatedIPList list{record("moved", "192.0.2.1", future),   record("fresh", "", 0),
                         record("same", "192.0.2.3", future),    record("gone-valid", "192.0.2.4", future),
                         record("gone-invalid", "192.0.2.5", 0), record("gone-expired", "192.0.2.6", past)};
    const auto held = list[0];
    // "moved" appears twice with different addresses to show which one wins, and "stranger"
    // matches no held token.
    const std::vector<std::shared_ptr<DedicatedIP>> answer{
        record("moved", "198.51.100.1", future + 10), record("moved", "198.51.100.99", future),
        record("fresh", "198.51.100.2", future), record("same", "192.0.2.3", future),
        record("stranger", "198.51.100.7", future)};

    // The current time is passed in, so the valid and expired cases do not depend on the clock of
    // the machine running the test.
    const auto changes = dedicatedIPs::apply(list, answer, dateSince1970(now));

    EXPECT_THAT(changes, ::testing::ElementsAre(DipIpChange{"192.0.2.1", "198.51.100.1"}))
        << "first answer record per token; none for an empty old address or an unchanged one";
    EXPECT_EQ(held->ip, "198.51.100.1") << "records change in place for every holder";
    EXPECT_EQ(secondsSince1970(held->expireDate), future + 10);
    EXPECT_EQ(list[1]->ip, "198.51.100.2");
    // A record that was still valid but is absent from the answer is expired by setting its date
    // to the distant past. One that was already invalid stays invalid, and one that had already
    // expired keeps its original date.
    EXPECT_EQ(list[3]->status(dateSince1970(now)), DedicatedIP::Status::expired);
    EXPECT_EQ(list[3]->expireDate, distantPast());
    EXPECT_EQ(list[4]->status(dateSince1970(now)), DedicatedIP::Status::invalid);
    EXPECT_EQ(secondsSince1970(list[5]->expireDate), past);
    EXPECT_EQ(list.size(), 6u) << "answer records of other tokens are ignored";
}

TEST(DedicatedIPListTest, RemoveJsonDataAndBackendsWithoutDedicatedIPCalls) {
    // The half second in the first date would be lost if dates were written as whole seconds.
    DedicatedIPList list{record("a", "192.0.2.1", 1'800'000'000.5), record("b", "192.0.2.2", 0)};
    const auto bytes = dedicatedIPs::jsonData(list);
    ASSERT_TRUE(bytes);
    auto decoded = decodeListAnswer<DedicatedIP>(*bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value()[0]->expireDate, list[0]->expireDate) << "dates survive exactly";
    EXPECT_EQ(decoded.value()[1]->status(), DedicatedIP::Status::invalid);
    // The JSON counts seconds from an origin 978307200 s after 1970, so the zero date of "b" is
    // written as -978307200 and the date of "a" as 821692800.5. Mixing the two origins would shift
    // expiry dates by about 31 years.
    EXPECT_NE(bytes->find("\"expired_at\":-978307200"), std::string::npos) << *bytes;

    // Removal goes by token, so a fresh record that carries nothing else is enough to find the
    // held one. A token that is not in the list changes nothing.
    dedicatedIPs::remove(list, DedicatedIP("a"));
    dedicatedIPs::remove(list, DedicatedIP("zzz"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->token, "b");

    auto v2 = std::make_shared<ApiVersion2>("k", "s", "U", std::make_shared<ApiUrl>());
    // The optional separates "not called yet" from a result. It is dereferenced right after the
    // call, so the completion has to run before update returns.
    std::optional<DipChangesResult> updated;
    dedicatedIPs::update(list, v2, [&](DipChangesResult r) { updated = r; });
    EXPECT_EQ(std::get<DipError>(*updated), DipError::updateCallFailed);
    std::optional<DipRenewResult> renewed;
    dedicatedIPs::prolong(list, v2, [&](DipRenewResult r) { renewed = r; });
    EXPECT_EQ(std::get<DipError>(*renewed), DipError::updateCallFailed);
    // The empty list is checked before the backend is used: the same backend gave updateCallFailed
    // for a filled list. Renewal needs a token and so reports an error, while an update of nothing
    // is a success.
    dedicatedIPs::prolong({}, v2, [&](DipRenewResult r) { renewed = r; });
    EXPECT_EQ(std::get<DipError>(*renewed), DipError::noTokenAvailable);
    dedicatedIPs::update({}, v2, [&](DipChangesResult r) { updated = r; });
    // Index 0 of the result is the list of address changes; std::get would throw if the variant
    // held the error instead.
    EXPECT_TRUE(std::get<0>(*updated).empty()) << "an empty list succeeds without asking anyone";
}

}  // namespace
}  // namespace hv::test
