/*
 * Checks how server descriptions become request addresses, and how the fixed vocabularies map to
 * and from their raw values. A descriptor combines host, path and an optional meta proxy into a
 * base URL, ApiUrl groups the descriptors and reads or writes them as JSON, and the call helpers
 * append an endpoint path to the base. ApiUrl shares its descriptors with the caller, so a change
 * made through either side is visible through the other. The last tests cover endpoints, statuses,
 * notifications and the texts and equality of response errors.
 */
#include <gtest/gtest.h>

#include "api/core/ApiCallUrl.h"
#include "api/core/ApiNotification.h"
#include "api/core/ApiUrl.h"
#include "api/core/Endpoint.h"
#include "api/core/HttpStatus.h"
#include "api/core/ResponseError.h"

namespace hv::api {
namespace {

TEST(EndpointDescriptors, BaseUrlFollowsHostMetaproxyAndPath) {
    auto api = std::make_shared<ApiV1Info>("api.example.test");
    auto dip = std::make_shared<DIPApiInfo>("dip.example.test", "client-id");
    ApiUrl url(api, dip);

    EXPECT_EQ(api->baseUrl(), "https://api.example.test/hv");
    EXPECT_EQ(dip->baseUrl(), "https://dip.example.test");
    EXPECT_EQ(ApiV2Info("h").baseUrl(), "https://h/v2");

    // Set through the group, yet visible through api and dip, because url holds the same objects.
    url.setMetaproxy("192.0.2.10");
    EXPECT_EQ(api->baseUrl(), "https://192.0.2.10/hv");
    EXPECT_EQ(api->currentHost(), "192.0.2.10");
    // Behind a meta proxy the address replaces the host and a separate proxy path is used: dip
    // gains /dip, although its direct URL has no path, and the version-2 descriptor below changes
    // from /v2 to /apiv2.
    EXPECT_EQ(dip->baseUrl(), "https://192.0.2.10/dip");
    ApiV2Info v2("h");
    v2.setMetaproxy("192.0.2.1");
    EXPECT_EQ(v2.baseUrl(), "https://192.0.2.1/apiv2");

    // Assigning the host, even the same one, drops the meta proxy.
    api->setHost("api.example.test");
    EXPECT_FALSE(api->metaproxy());
    EXPECT_EQ(api->baseUrl(), "https://api.example.test/hv");
    // Only the descriptor whose host was assigned loses its proxy; the other one keeps it until it
    // is cleared through the group.
    EXPECT_EQ(dip->baseUrl(), "https://192.0.2.10/dip");
    url.setMetaproxy(std::nullopt);
    EXPECT_EQ(dip->baseUrl(), "https://dip.example.test");

    // An empty path is not the same as no path: it leaves a trailing slash, whereas the descriptor
    // without a path in the next test ends right after the host.
    api->setPath(std::string());
    EXPECT_EQ(api->baseUrl(), "https://api.example.test/");
}

TEST(EndpointDescriptors, JsonFormKeepsStoredFields) {
    const auto stored = Json::parse(R"({
        "api": {"proxyPath": "hv", "host": "api.example.test", "metaproxy": "192.0.2.7"},
        "dipApi": {"proxyPath": "dip", "auth": "secret-id", "host": "dip.example.test"}})");
    const ApiUrl url = ApiUrl::fromJson(stored);
    // Without "path" there is no path, and the stored meta proxy is kept.
    EXPECT_FALSE(url.api()->path());
    // The stored proxyPath supplies /hv here. Once the proxy is cleared, the missing path shows
    // and only the host remains.
    EXPECT_EQ(url.api()->baseUrl(), "https://192.0.2.7/hv");
    url.api()->setMetaproxy(std::nullopt);
    EXPECT_EQ(url.api()->baseUrl(), "https://api.example.test");
    EXPECT_EQ(url.dipApi()->auth(), "secret-id");
    // The payment descriptor is optional: its absence decodes to null, and writing leaves the key
    // out again instead of storing a null.
    EXPECT_EQ(url.paymentApi(), nullptr);

    const auto written = url.toJson();
    EXPECT_FALSE(written["api"].contains("path"));
    EXPECT_FALSE(written.contains("paymentApi"));
    // Compares the dumped text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(written["dipApi"].dump(),
              R"({"proxyPath":"dip","auth":"secret-id","host":"dip.example.test"})");

    // Round trip of descriptors built in code: unlike the stored text above, these carry a path,
    // and it has to survive writing and reading for /pay and /hv to come back.
    ApiUrl fresh(std::make_shared<ApiV1Info>("h"), std::make_shared<DIPApiInfo>("d", "a"),
                 std::make_shared<PaymentApiInfo>("p", "pay", "payment"));
    const auto again = ApiUrl::fromJson(Json::parse(fresh.toJson().dump()));
    ASSERT_NE(again.paymentApi(), nullptr);
    EXPECT_EQ(again.paymentApi()->baseUrl(), "https://p/pay");
    EXPECT_EQ(again.api()->baseUrl(), "https://h/hv");
}

TEST(EndpointDescriptors, DecodingFailsWithoutRequiredKeys) {
    // One fault per row: api without proxyPath, a host that is a number, dipApi without auth, and
    // no dipApi at all.
    const char* cases[] = {
        R"({"api": {"host": "h"}, "dipApi": {"proxyPath": "dip", "auth": "a", "host": "d"}})",
        R"({"api": {"proxyPath": "hv", "host": 5}, "dipApi": {"proxyPath": "dip", "auth": "a", "host": "d"}})",
        R"({"api": {"proxyPath": "hv", "host": "h"}, "dipApi": {"proxyPath": "dip", "host": "d"}})",
        R"({"api": {"proxyPath": "hv", "host": "h"}})",
    };
    for (const char* text : cases) {
        auto result = decodeCatching([&] { return ApiUrl::fromJson(Json::parse(text)); });
        EXPECT_FALSE(result.ok()) << text;
    }
}

TEST(EndpointDescriptors, CallUrls) {
    ApiV1Info api("api.example.test");
    EXPECT_EQ(apiCallUrl(api.baseUrl(), apiCallPath(Endpoint::usersMeAccessTokens, std::nullopt)),
              "https://api.example.test/hv/users/me/access_tokens");
    // The suffix brings its own slash, so servers and /42 give servers/42.
    EXPECT_EQ(apiCallUrl(api.baseUrl(), apiCallPath(Endpoint::servers, "/42")),
              "https://api.example.test/hv/servers/42");
    // A base that already ends in a slash must not produce a double one.
    EXPECT_EQ(apiCallUrl("https://h/", "users/me"), "https://h/users/me");
    // The space becomes %20 and the question mark %3F, so the mark stays in the path instead of
    // starting a query; the slashes between segments are kept.
    EXPECT_EQ(apiCallUrl("https://h", "users/me/access_tokens/a b?c"),
              "https://h/users/me/access_tokens/a%20b%3Fc");
    // Without a host, or with a space in it, no URL is returned.
    EXPECT_FALSE(apiCallUrl("https://", "status"));
    EXPECT_FALSE(apiCallUrl("https://bad host", "status"));
}

TEST(EndpointDescriptors, RawValues) {
    // Each listed endpoint must be found again from its raw value, which would fail if two of them
    // shared one.
    for (Endpoint e : allEndpoints) EXPECT_EQ(endpointFromRawValue(rawValue(e)), e);
    EXPECT_EQ(rawValue(Endpoint::dipUpdate), "v1/public/ips/tokens");
    EXPECT_EQ(caseName(Endpoint::serversMeta), "serversMeta");
    // Lookup is exact: another capitalisation or a trailing slash finds nothing.
    EXPECT_FALSE(endpointFromRawValue("Servers"));
    EXPECT_FALSE(endpointFromRawValue("servers/"));
    EXPECT_EQ(httpStatusFromRawValue(429), HttpStatus::tooManyRequests);
    EXPECT_FALSE(httpStatusFromRawValue(202));
    EXPECT_EQ(apiNotificationFromRawValue("RateLimited"), ApiNotification::RateLimited);
    EXPECT_FALSE(apiNotificationFromRawValue("ratelimited"));
}

TEST(ResponseErrors, DescriptionsAndEquality) {
    EXPECT_EQ(ResponseError::genericError("a"), ResponseError::genericError("a"));
    EXPECT_NE(ResponseError::genericError("a"), ResponseError::genericError("b"));
    // A generic error with empty text is still a different case from the unknown error.
    EXPECT_NE(ResponseError::genericError(""), ResponseError::unknownError());
    EXPECT_EQ(ResponseError::notReachable(), ResponseError::notReachable());
    // The text carried by a generic error, here body, does not appear in its description.
    const std::pair<ResponseError, std::string_view> texts[] = {
        {ResponseError::genericError("body"), "Generic error"},
        {ResponseError::unknownError(), "Unknown error"},
        {ResponseError::badRequest(), "Request error."},
        {ResponseError::unauthorized(), "The user is not authorized."},
        {ResponseError::paymentRequired(), "Payment required."},
        {ResponseError::forbidden(), "Forbidden."},
        {ResponseError::notFound(), "Not found."},
        {ResponseError::rateLimited(), "Rate Limited."},
        {ResponseError::maximumActivationsReached(), "Maximum ativations reached."},
        {ResponseError::notReachable(), "API not reachable."},
    };
    for (const auto& [error, text] : texts) EXPECT_EQ(error.description(), text);
}

}  // namespace
}  // namespace hv::api
