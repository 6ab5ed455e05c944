// Every call as the service receives it: method, path, parameter keys, header set and order, Host and the
// form of the OAuth header, read from the emulator's request log.
#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "api/core/JsonReading.h"
#include "api/model/calls/AccountCalls.h"
#include "api/model/calls/LocationCalls.h"
#include "api/transport/EmulatorFixture.h"

namespace hv::test {
namespace {

using namespace hv::api;
using ::testing::ElementsAreArray;

// Whether the OAuth header carries the signed-in token or identifies just the consumer.
enum class Auth { withToken, withoutToken };

// One call together with the request the service must see for it. Both table-driven tests send the
// same rows: one compares the request field by field, the other compares its text with the record.
struct WireRow {
    std::string name;
    // Starts the call and must run done once the answer has arrived. The test waits for that, so a
    // row that never calls it fails.
    std::function<void(EmulatorFixture&, std::function<void()> done)> send;
    std::string method;
    std::string path;                  // below /hv/
    // Compared as an exact set, after the default keys are added where they apply. A key too many
    // fails just like a missing one.
    std::set<std::string> ownKeys;     // the call's own parameter keys
    bool defaults;                     // the default parameters are sent
    // Decides where the keys are looked for, and also that the other place is empty: no query
    // beside a body, no body beside a query.
    bool inBody;                       // parameters travel as a JSON body
    std::vector<std::string> headers;  // names in wire order
    Auth auth;
};

// Merged into a row's own keys when defaults is set, so rows do not list them.
const std::set<std::string> kDefaultKeys = {"language", "region", "version", "os", "partnersId"};
const std::vector<std::string> kStandardHeaders = {"Host", "Accept-Encoding", "Content-Type", "Accept",
                                                   "Authorization"};
// The standard list with Content-Length at the end, for calls that carry a body.
const std::vector<std::string> kStandardWithBody = {"Host",   "Accept-Encoding", "Content-Type",
                                                    "Accept", "Authorization",   "Content-Length"};

// Adds a real sign-in to the emulator fixture, so that the calls under test are signed with a
// token the emulator itself has issued.
class CallWireTest : public EmulatorFixture {
  protected:
    // Logs in through the pipeline and stores the token there. The tests call it first, because
    // they dereference the pipeline's token right afterwards.
    void signIn() {
        bool done = false;
        auto call = std::make_shared<LoginCallV1>(false, 1, baseUrl());
        // A copy of the call's own parameters, extended with the credentials. It goes to
        // sendRequest separately, so the call object stays as it was built.
        Parameters form = call->parameters();
        form["x_auth_username"] = std::string("demo@halvane.test");
        form["x_auth_password"] = std::string("demo-password");
        form["x_auth_mode"] = std::string("client_auth");
        form["x_auth_machinename"] = std::string("Mac Desktop");
        form["x_auth_machineid"] = std::string("0F3C2B1A-0000-4000-8000-00000000ABCD");
        HttpHeaders headers = {{"Content-Type", "application/json"},
                               {"Accept", "application/json"},
                               {"Authorization", *pipeline->authorizationHeader(false)}};
        pipeline->sendRequest(call, form, ParameterEncoding::json, headers, HttpMethod::post, 0,
                              [&](std::optional<std::string> body, int, std::optional<ApiError> error) {
                                  // A failed assertion leaves just this callback. done then stays
                                  // false, so the wait at the end of signIn fails too.
                                  ASSERT_FALSE(error) << describe(*error);
                                  auto token = decodeAnswer<OAuthToken>(*body);
                                  ASSERT_TRUE(token.ok());
                                  // Stored before done is set, so the token is in place when the
                                  // wait ends.
                                  pipeline->setOAuthToken(token.value());
                                  done = true;
                              });
        ASSERT_TRUE(runUntil([&] { return done; }));
    }
};

// Builds the table afresh for each test. The order of the rows matters: the record test joins
// their requests in this order, so adding, moving or renaming a row changes the text it compares.
std::vector<WireRow> rows() {
    // Turns a function that makes a call into a row's send step. The base URL is read from the
    // fixture when the row is sent, not when the table is built. make is copied into the returned
    // lambda, which outlives this helper's argument.
    auto perCall = [](auto make) {
        return [make](EmulatorFixture& f, std::function<void()> done) {
            f.pipeline->send(make(f.baseUrl(), done));
        };
    };
    // The row that uses this record captures the pointer by value, which keeps the record alive
    // after the function has returned.
    const auto dip = std::make_shared<DedicatedIP>("dip-token-1");
    dip->ip = "198.51.100.9";
    return {
        {"status",
         perCall([](std::string b, auto d) {
             return std::make_shared<StatusCallV1>(1, b, [d](std::optional<Status> s, ApiResult) {
                 // An expectation, unlike an assertion, lets the callback go on. done is therefore
                 // reached even after a bad answer, and the request itself is still checked.
                 EXPECT_TRUE(s);
                 d();
             });
         }),
         "GET",
         "status",
         {"rid"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"user",
         perCall([](std::string b, auto d) {
             return std::make_shared<UserCallV1>(1, b, [d](Result<User> r) {
                 EXPECT_TRUE(r.ok());
                 d();
             });
         }),
         "GET",
         "users/me",
         {"flags"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"devices (GET with a JSON body)",
         perCall([](std::string b, auto d) {
             // No key of its own, so the body holds just the five defaults. It is a GET, yet it
             // carries Content-Length because of that body.
             return std::make_shared<DevicesCallV1>(1, b, [d](Result<std::vector<Device>> r) {
                 EXPECT_TRUE(r.ok());
                 d();
             });
         }),
         "GET",
         "users/me/access_tokens",
         {},
         true,
         true,
         kStandardWithBody,
         Auth::withToken},
        {"countries",
         perCall([](std::string b, auto d) {
             // Both coordinates are given, so both coordinate keys are expected.
             return std::make_shared<CountryCallV1>(44, APIProtocol::wireguard, 52.5, 13.4, 1, b,
                                                    [d](auto r) {
                                                        EXPECT_TRUE(r.ok());
                                                        d();
                                                    });
         }),
         "GET",
         "servers",
         {"filter", "filter_user_latitude", "filter_user_longitude", "protocol"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"cities of a country, latitude without longitude",
         perCall([](std::string b, auto d) {
             // With the longitude missing the latitude is held back as well: 52.5 is passed in,
             // but neither coordinate key is expected.
             return std::make_shared<CitysCallV1>(143, "DE", APIProtocol::ikev2, 52.5, std::nullopt, 1, b,
                                                  [d](auto r) {
                                                      EXPECT_TRUE(r.ok());
                                                      d();
                                                  });
         }),
         "GET",
         "servers",
         {"filter", "filter_country", "protocol"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"servers by city wins over country",
         perCall([](std::string b, auto d) {
             // The shared pointer takes over the call that the factory returns. Server lists name
             // the protocol filter_protocol, whereas the country and city rows above use protocol;
             // the exact key sets keep the two apart.
             return std::shared_ptr<ServersCallV1>(
                 ServersCallV1::byCity(141, APIProtocol::wireguard, "Berlin", std::nullopt, std::nullopt,
                                       ServerJsonKind::short_, 1, b, [d](auto r) {
                                           EXPECT_TRUE(r.ok());
                                           d();
                                       }));
         }),
         "GET",
         "servers",
         {"filter", "filter_protocol", "filter_city"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"servers by service",
         perCall([](std::string b, auto d) {
             // Country and content id are sent side by side here, unlike the city row above, which
             // expects no country key.
             return std::shared_ptr<ServersCallV1>(
                 ServersCallV1::byService(130, APIProtocol::ikev2, "US", 101, 1, b, [d](auto r) {
                     EXPECT_TRUE(r.ok());
                     d();
                 }));
         }),
         "GET",
         "servers",
         {"filter", "filter_protocol", "filter_country", "filter_content_id"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"one server",
         perCall([](std::string b, auto d) {
             // The id travels in the path, 1001 giving servers/1001, and so no filter key is
             // expected for it.
             return std::make_shared<ServerCallV1>(1001, APIProtocol::wireguard, 1, b, [d](auto r) {
                 EXPECT_TRUE(r.ok());
                 d();
             });
         }),
         "GET",
         "servers/1001",
         {"filter_protocol"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"default favourites",
         perCall([](std::string b, auto d) {
             // Uses the same path as the lists above. The filter key alone tells the service what
             // is wanted.
             return std::make_shared<DefaultFavoritesCallV1>(52, 1, b, [d](auto r) {
                 EXPECT_TRUE(r.ok());
                 d();
             });
         }),
         "GET",
         "servers",
         {"filter"},
         true,
         false,
         kStandardHeaders,
         Auth::withToken},
        {"dedicated-IP candidates: no defaults, no token",
         perCall([dip](std::string b, auto d) {
             // The one row with neither defaults nor token. It still has an Authorization header,
             // which then names the consumer alone.
             return std::make_shared<DedicatedIPCandidateCall>(dip, APIProtocol::wireguard, b, [d](auto r) {
                 EXPECT_TRUE(r.ok());
                 d();
             });
         }),
         "GET",
         "servers/dip",
         {"filter_user_ip", "filter_protocol"},
         false,
         false,
         kStandardHeaders,
         Auth::withoutToken},
        {"new user",
         perCall([](std::string b, auto d) {
             // Seven own keys and five defaults make twelve in the body. The header carries the
             // token because the test has signed in before any row is sent.
             return std::make_shared<NewUserCallV1>(1, "new@halvane.test", "pw-new-1", "Mac Desktop", "ID-1",
                                                    b, [d](VoidResult r) {
                                                        EXPECT_TRUE(r.ok());
                                                        d();
                                                    });
         }),
         "POST",
         "users",
         {"username", "password", "useremail", "source", "x_auth_machinename", "x_auth_machineid", "hid"},
         true,
         true,
         kStandardWithBody,
         Auth::withToken},
        {"update user",
         [](EmulatorFixture& f, std::function<void()> d) {
             // The completion goes to the pipeline here and not to the call, so perCall does not
             // fit and the row brings its own send step. The next row does the same.
             f.pipeline->sendUpdateUser(
                 std::make_shared<UpdateUserCallV1>(UserField::email, "demo2@halvane.test", std::nullopt, 1,
                                                    f.baseUrl()),
                 [d](VoidResult r) {
                     EXPECT_TRUE(r.ok());
                     d();
                 });
         },
         "PUT",
         "users/me",
         {"new_email"},
         true,
         true,
         kStandardWithBody,
         Auth::withToken},
        {"web auth token: only Authorization",
         [](EmulatorFixture& f, std::function<void()> d) {
             // Content-Type is absent here and Accept comes before Accept-Encoding, so the row
             // spells out its header list. The defaults still travel in the query.
             f.pipeline->sendAuthToken(std::make_shared<AuthTokenCallV1>(1, f.baseUrl()),
                                       [d](Result<std::string> r) {
                                           EXPECT_TRUE(r.ok());
                                           d();
                                       });
         },
         "GET",
         "users/me/authtoken",
         {},
         true,
         false,
         {"Host", "Accept", "Accept-Encoding", "Authorization"},
         Auth::withToken},
    };
}

TEST_F(CallWireTest, EveryCallReachesTheServiceAsSpecified) {
    signIn();
    // Copied before the loop, so each row is checked against the token from the sign-in.
    const std::string token = pipeline->oauthToken()->token;
    for (const WireRow& row : rows()) {
        SCOPED_TRACE(row.name);
        // Removes the sign-in request, or that of the previous row, so that the log afterwards
        // holds what this row sent and nothing else.
        emulator->clearRequests();
        bool done = false;
        row.send(*this, [&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        const auto log = emulator->requests();
        // Exactly one request: a call that was repeated or split in two would fail here, before
        // its fields are looked at.
        ASSERT_EQ(log.size(), 1u);
        const auto& r = log.front();
        EXPECT_EQ(r.method, row.method);
        EXPECT_EQ(r.path, "/hv/" + row.path);
        // The matcher compares position by position, so the same names in another order fail.
        EXPECT_THAT(r.headerNames(), ElementsAreArray(row.headers));
        EXPECT_EQ(r.header("Host"), emulator->hostAndPort());

        std::set<std::string> keys;
        if (row.inBody) {
            EXPECT_TRUE(r.query.empty());
            // Kept in a named variable because items() refers back to the object during the loop.
            // Just the top-level keys are collected.
            const auto body = nlohmann::json::parse(r.body);
            for (const auto& [k, v] : body.items()) keys.insert(k);
        } else {
            EXPECT_TRUE(r.body.empty());
            for (const auto& k : r.queryNames()) keys.insert(k);
        }
        // Starts from a copy, as the row itself is constant.
        std::set<std::string> expected = row.ownKeys;
        if (row.defaults) expected.insert(kDefaultKeys.begin(), kDefaultKeys.end());
        EXPECT_EQ(keys, expected);

        // The part both forms share. What follows differs even in its spaces and commas, and the
        // whole header is compared as text, so these must stay as written.
        const std::string prefix =
            std::string("OAuth oauth_version=\"1.0\", oauth_signature_method=\"PLAINTEXT\", ") +
            "oauth_consumer_key=\"" + kConsumerKey + "\"";
        const std::string secret = pipeline->oauthToken()->secret;
        // A PLAINTEXT signature is the consumer secret and the token secret joined by an
        // ampersand, written %26. With the secrets cs and ts it reads cs%26ts; without a token it
        // ends after the separator, as cs%26.
        EXPECT_EQ(r.header("Authorization"),
                  row.auth == Auth::withToken
                      ? prefix + ",oauth_token=\"" + token + "\" ,oauth_signature=\"" + kConsumerSecret +
                            "%26" + secret + "\""
                      : prefix + ", oauth_signature=\"" + kConsumerSecret + "%26\"");
    }
}

TEST_F(CallWireTest, SignOutSendsOnlyAuthorizationAndTheTokenInThePath) {
    signIn();
    const std::string token = pipeline->oauthToken()->token;
    emulator->clearRequests();
    bool done = false;
    auto call = std::make_shared<LogoutCallV1>(token, 1, baseUrl());
    // Passes no parameters and a single header. The other three names expected below are therefore
    // added further down, on the way to the wire.
    pipeline->sendRequest(call, {}, call->encoding(),
                          {{"Authorization", *pipeline->authorizationHeader(false)}}, HttpMethod::del, 0,
                          [&](std::optional<std::string>, int status, std::optional<ApiError> error) {
                              EXPECT_FALSE(error);
                              // Success is a 204, so the callback ignores the body and looks at
                              // the status.
                              EXPECT_EQ(status, 204);
                              done = true;
                          });
    ASSERT_TRUE(runUntil([&] { return done; }));
    const auto log = emulator->requests();
    ASSERT_EQ(log.size(), 1u);
    // The target is compared whole, so a query string after the token would fail here.
    EXPECT_EQ(log[0].target, "/hv/users/me/access_tokens/" + token);
    EXPECT_THAT(log[0].headerNames(),
                ElementsAreArray({"Host", "Accept", "Accept-Encoding", "Authorization"}));
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// A request as text, with what differs from run to run (the emulator's port, the signed-in token and its
// secret, random ids, the machine's locale and build) replaced by names in angle brackets.
std::string wireText(const emulator::RecordedRequest& r, const std::string& hostAndPort,
                     const api::OAuthToken& token) {
    std::string text = r.method + " " + r.target + "\n";
    // Headers are written in the order received, so a change of order shows up as a change of
    // text.
    for (const auto& [name, value] : r.headers) text += name + ": " + value + "\n";
    text += "\n" + r.body + "\n";
    const std::pair<std::string, std::string> volatileValues[] = {
        {hostAndPort, "<host>"}, {token.secret, "<secret>"}, {token.token, "<token>"}};
    for (const auto& [value, name] : volatileValues) {
        // The search goes on behind the inserted name. Starting again at the same place could find
        // the value inside its own replacement and never end.
        for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + name.size()))
            text.replace(at, value.size(), name);
    }
    // The group keeps the parameter name, and the value runs up to the next ampersand or white
    // space: ?language=de&os=x becomes ?language=<*>&os=x. Other parameters, such as os, stay as
    // sent and are compared.
    static const std::regex query("([?&](?:rid|language|region|version)=)[^&\\s]*");
    // Fits compact JSON with string values: there must be no space after the colon. The group
    // leaves out the quotes around the value, so the replacement puts them back.
    static const std::regex json(R"re(("(?:rid|hid|language|region|version)":)"[^"]*")re");
    // The length follows from the values masked above. A longer locale name changes it, so it is
    // masked as well.
    static const std::regex length("Content-Length: [0-9]+");
    text = std::regex_replace(text, query, "$1<*>");
    text = std::regex_replace(text, json, "$1\"<*>\"");
    return std::regex_replace(text, length, "Content-Length: <*>");
}

// Every call's request byte for byte as the service received it from the version of the transport that is
// kept in WireRequests.txt: a change of the transport must not change what goes on the wire.
TEST_F(CallWireTest, EveryRequestIsTheOneOnRecord) {
    signIn();
    // A copy of the sign-in token, whose text and secret are then masked in each request.
    const api::OAuthToken token = *pipeline->oauthToken();
    std::string sent;
    for (const WireRow& row : rows()) {
        // Keeps the sign-in request out of the text, so it is not part of the record.
        emulator->clearRequests();
        bool done = false;
        row.send(*this, [&] { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; })) << row.name;
        // Takes all requests of a row rather than insisting on one. An extra request appears as an
        // extra block and fails the comparison.
        for (const auto& r : emulator->requests())
            sent += "== " + row.name + "\n" + wireText(r, emulator->hostAndPort(), token);
    }
    // The path comes from a macro. If the file cannot be opened, the recorded text stays empty and
    // the comparison fails instead of passing unnoticed.
    std::ifstream file(HV_WIRE_REQUESTS);
    std::stringstream recorded;
    recorded << file.rdbuf();
    // Compares everything at once; the heading with the row's name above each request shows which
    // call differs.
    EXPECT_EQ(sent, recorded.str());
}

}  // namespace
}  // namespace hv::test
