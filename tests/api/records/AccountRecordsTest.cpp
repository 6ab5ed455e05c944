/*
 * Feeds server answers and stored records to the account model's decoders and checks which defects
 * fail the whole record, which leave a single field empty and which are replaced by a default.
 * Most tests start from a complete answer, change one thing and decode again, so a differing
 * result can be traced to that change. Errors are caught with decodeCatching, which turns them
 * into a result that can be compared. Records that are also written back are sent through text and
 * decoded again. Tests that override the bundle information put it back at the end, because it is
 * shared by the whole process.
 */
#include <gtest/gtest.h>

#include "api/core/Sha512.h"
#include "api/model/ClientVersion.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Device.h"
#include "api/model/Status.h"
#include "api/model/TokenRecord.h"
#include "api/model/User.h"
#include "platform/BundleInfo.h"

namespace hv::api {
namespace {

// True for any decoding error, without saying which; tests that care about the kind or the text
// call decodeCatching themselves.
template <class F>
bool fails(F&& decode) {
    return !decodeCatching(decode).ok();
}

TEST(DeviceRecord, StrictIdConsumerAndDates) {
    // The keys come in mixed case, as in "Machine_Name", and are matched because the parser lowers
    // them first. The answers below are parsed plainly and have lower-case keys already.
    const auto device = Device::fromJson(parseJson(
        R"({"ID": "12345", "Token": "t", "Machine_Name": "laptop", "created": "2021-03-05 14:22:10",
            "consumer": {"name": "Halvane for Windows", "device_type": "win"}})",
        KeyStrategy::lowercased));
    EXPECT_EQ(device.id, 12345);
    EXPECT_EQ(device.deviceName, "laptop");
    EXPECT_EQ(device.type, DeviceType::windows);
    // The text has no zone and is read as UTC: 2021-03-05 begins at 1614902400, and 14:22:10 adds
    // 51730 seconds.
    EXPECT_EQ(secondsSince1970(*device.created), 1614954130.0);

    const auto later = Device::fromJson(Json::parse(
        R"({"id": "1", "token": "t", "created": "2021-03-05 02:22:10", "consumer": {"device_type": "x"}})"));
    // Hours are on the 24-hour clock: 14:22:10 and 02:22:10 are 43200 seconds apart, and would
    // coincide if the first were read as an afternoon 2.
    EXPECT_EQ(secondsSince1970(*device.created) - secondsSince1970(*later.created), 12 * 3600.0);
    EXPECT_EQ(later.type, DeviceType::other);
    EXPECT_FALSE(later.deviceName);
    // A date in another format leaves the field empty and the device still decodes, unlike the id
    // and the consumer below.
    EXPECT_FALSE(
        Device::fromJson(
            Json::parse(
                R"({"id": "1", "token": "t", "created": "05.03.2021", "consumer": {"device_type": "mac"}})"))
            .created);

    // The match is exact and case-sensitive: "win" is known, "WIN" and "windows" are not, and an
    // unknown type is no error.
    for (const char* type : {"WIN", "windows", "linux", ""})
        EXPECT_EQ(deviceTypeFrom(type), DeviceType::other) << type;

    // All rows must fail; the flag tells how. Text that is not a number is a parsing error, while
    // a number in place of the text, a missing consumer or a wrong type is another kind. The
    // machine name may be absent, but if it is there it has to be text.
    const std::pair<const char*, bool> rows[] = {
        {R"({"id": 12345, "token": "t", "consumer": {"device_type": "mac"}})", false},
        {R"({"id": "", "token": "t", "consumer": {"device_type": "mac"}})", true},
        {R"({"id": "12a", "token": "t", "consumer": {"device_type": "mac"}})", true},
        {R"({"id": "1", "token": "t"})", false},
        {R"({"id": "1", "token": "t", "machine_name": 5, "consumer": {"device_type": "mac"}})", false},
        {R"({"id": "1", "token": "t", "consumer": {"device_type": 1}})", false},
    };
    for (const auto& [text, intParsing] : rows) {
        auto result = decodeCatching([&] { return Device::fromJson(Json::parse(text)); });
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.error().kind == DecodingError::Kind::intParsingFailed, intParsing) << text;
        if (intParsing) {
            EXPECT_EQ(result.error().description, "The value cannot be converted to an Int");
        }
    }
}

TEST(OAuthTokenRecord, KeySetDependsOnTheDecoder) {
    // Without a version the decoder looks for the oauth_ names and there is no id. With v2 it
    // looks for id, token and tokenSecret, so the same answer fails in one form and decodes in the
    // other.
    const auto pair = OAuthToken::fromJson(Json::parse(R"({"oauth_token": "t", "oauth_token_secret": "s"})"));
    EXPECT_EQ(pair.token, "t");
    EXPECT_EQ(pair.secret, "s");
    EXPECT_FALSE(pair.id);
    const auto v2Answer = Json::parse(R"({"id": "i", "token": "t", "tokenSecret": "s"})");
    EXPECT_TRUE(fails([&] { return OAuthToken::fromJson(v2Answer); }));
    EXPECT_EQ(OAuthToken::fromJson(v2Answer, ApiVersion::v2).id, "i");
    EXPECT_TRUE(fails([] {
        return OAuthToken::fromJson(Json::parse(R"({"oauth_token": "t", "oauth_token_secret": 1})"));
    }));
}

TEST(DedicatedIPRecord, ExpiryFormsAndStatus) {
    const auto answer = DedicatedIP::fromJson(Json::parse(
        R"({"token": "tok", "ip": "203.0.113.5", "country_code": "DE", "city": "Berlin",
            "expired_at": {"date": "2031-05-04 10:20:30.00000", "timezone": "Europe/Berlin", "timezone_type": 3}})"));
    // The zone in the answer is not applied: 10:20:30 stays 10:20:30 in UTC, where Berlin summer
    // time would have given 08:20:30.
    EXPECT_EQ(formatUtc(answer->expireDate), "2031-05-04 10:20:30 +0000");
    EXPECT_EQ(answer->status(dateSince1970(0) + std::chrono::duration<double>(1)),
              DedicatedIP::Status::valid);
    // The expiry moment itself already counts as expired; the address is valid strictly before it.
    EXPECT_EQ(answer->status(answer->expireDate), DedicatedIP::Status::expired);

    auto bad = decodeCatching([] {
        return DedicatedIP::fromJson(Json::parse(
            R"({"token": "t", "ip": "", "country_code": "", "city": "", "expired_at": {"date": "2031-05-04", "timezone": "UTC", "timezone_type": 3}})"));
    });
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().description, "ISO8601 issue: '2031-05-04' wasn't parseable into a Date");
    // An object without timezone_type, no expiry at all, and an address that is a number. None of
    // these has a fallback.
    const char* failing[] = {
        R"({"token": "t", "ip": "", "country_code": "", "city": "", "expired_at": {"date": "2031-05-04 10:20:30.00000", "timezone": "UTC"}})",
        R"({"token": "t", "ip": "", "country_code": "", "city": ""})",
        R"({"token": "t", "ip": 5, "country_code": "", "city": "", "expired_at": 0})",
    };
    for (const char* text : failing)
        EXPECT_TRUE(fails([&] { return DedicatedIP::fromJson(Json::parse(text)); })) << text;

    const auto zero = DedicatedIP::fromJson(
        Json::parse(R"({"token": "t", "ip": "", "country_code": "", "city": "", "expired_at": 0})"));
    // A plain number is counted from the reference date, not from 1970, so 0 means the reference
    // date itself. That is a real date in the past, hence expired and not invalid.
    EXPECT_EQ(secondsSince1970(zero->expireDate), referenceDateSince1970);
    EXPECT_EQ(zero->status(), DedicatedIP::Status::expired);

    // A record known by its token alone carries 1970 as its expiry, and that value marks it as
    // invalid, not expired.
    DedicatedIP fresh("only-token");
    EXPECT_EQ(fresh.status(), DedicatedIP::Status::invalid);
    EXPECT_EQ(fresh.cacheId().id, "DIP_" + sha512Hex(""));
    // Written as seconds from the reference date, so 1970 comes out as minus the distance between
    // the two; reading adds it again and the mark survives the round trip.
    EXPECT_EQ(fresh.toJson()["expired_at"].get<double>(), -referenceDateSince1970);
    const auto back = DedicatedIP::fromJson(Json::parse(fresh.toJson().dump()));
    EXPECT_EQ(back->status(), DedicatedIP::Status::invalid);

    // Identity is the token; the cache key follows the address.
    DedicatedIP other("only-token");
    other.ip = "203.0.113.6";
    EXPECT_EQ(fresh, other);
    EXPECT_NE(fresh.cacheId(), other.cacheId());
    EXPECT_NE(answer->debugDescription().find('\n'), std::string::npos);
}

TEST(DedicatedIPRecord, RoundTripKeepsDatesExactly) {
    DedicatedIP record("tok");
    record.ip = "203.0.113.5";
    // A quarter of a second has an exact binary form, so the comparison below can ask for equality
    // after the shift to the reference date and back.
    record.expireDate = dateSince1970(1912345678.25);
    const auto back = DedicatedIP::fromJson(Json::parse(record.toJson().dump()));
    EXPECT_EQ(back->expireDate, record.expireDate);
    EXPECT_EQ(back->cacheId(), record.cacheId());

    EXPECT_EQ(
        decodeDedicatedIPStatus(Json::parse(encodeDedicatedIPStatus(DedicatedIP::Status::valid).dump())),
        DedicatedIP::Status::valid);
    // A status is stored as an object whose single key names the case, so two keys are refused
    // even though both are known names.
    auto wrong = decodeCatching(
        [] { return decodeDedicatedIPStatus(Json::parse(R"({"valid": {}, "expired": {}})")); });
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().description, "Invalid number of keys found, expected one.");
}

TEST(ClientVersionRecord, ParserAndOrder) {
    // A part that is missing, empty or not a number counts as 0, and parts after the fourth are
    // dropped. The letter b at either end of a part is ignored, so "1b" gives 1, while "1-beta"
    // and "r8" give 0.
    const std::tuple<const char*, std::int64_t, std::int64_t, std::int64_t, std::int64_t> rows[] = {
        {"8.3", 8, 3, 0, 0},        {"8.3.1.456", 8, 3, 1, 456},
        {"8.3.1b", 8, 3, 1, 0},     {"8.3.1bb", 8, 3, 1, 0},
        {"b8.3.1", 8, 3, 1, 0},     {"8..1", 8, 0, 1, 0},
        {"8.3.1-beta", 8, 3, 0, 0}, {"", 0, 0, 0, 0},
        {"r8.3", 0, 3, 0, 0},       {"1.2.3.4.5", 1, 2, 3, 4},
    };
    for (const auto& [text, major, minor, revision, build] : rows) {
        const auto v = ClientVersion::fromString(text);
        // The build is an optional and is compared as one: "8.3" has to give a build of 0, not an
        // absent build.
        EXPECT_EQ(std::tuple(v.major, v.minor, v.revision, v.build),
                  std::tuple(major, minor, revision, std::optional(build)))
            << text;
    }
    const auto v = ClientVersion::fromString;
    EXPECT_LT(v("8.3.1"), v("8.3.2"));
    EXPECT_LT(v("8.3.1"), v("8.4.0"));
    EXPECT_LT(v("8.3.1"), v("9.0.0"));
    EXPECT_EQ(v("8.3.1"), v("8.3.1.7"));
    EXPECT_FALSE(v("8.3.1.100") < v("8.3.1.200"));

    BundleInfo::overrideMain(BundleInfo{"n", "id", "8.4.1", "1"});
    EXPECT_EQ(ClientVersion::current(), v("8.4.1"));
    // An empty bundle version means no current version at all, whereas parsing an empty text gives
    // 0.0.0.
    BundleInfo::overrideMain(BundleInfo{"n", "id", "", "1"});
    EXPECT_FALSE(ClientVersion::current());
    BundleInfo::overrideMain(std::nullopt);
}

// The complete answer the status tests start from; statusWith() swaps or drops one top-level key
// of a fresh copy.
const char* statusAnswer = R"({"realip": "203.0.113.7", "required_client_versions": {"mac_8": "8.4.1"},
    "status_update_interval": 900.5,
    "consumer_configuration": {"macos_settings": {"captiveEndpoints": [
        {"url": "http://a.example.test", "expectedResponse": "A"}, {"url": "http://b.example.test", "expectedResponse": "B"}]}},
    "location": {"ip": "203.0.113.7", "countryname": "Germany", "countrycode": "DE", "city": "Berlin", "latitude": 52.5, "longitude": 13.4}})";

// The value is JSON text, not a plain string: "5" sets a number and "null" sets a JSON null. A
// null pointer removes the key, so absent and null can be tested apart.
Json statusWith(const char* key, const char* value) {
    Json answer = Json::parse(statusAnswer);
    if (value) {
        answer[key] = Json::parse(value);
    } else {
        answer.erase(key);
    }
    return answer;
}

TEST(StatusRecord, DecodesAndFallsBack) {
    const auto status = Status::fromJson(Json::parse(statusAnswer));
    EXPECT_EQ(status.ip, "203.0.113.7");
    EXPECT_EQ(status.minVersion.mac, ClientVersion::fromString("8.4.1"));
    EXPECT_EQ(status.statusUpdateInterval, 900.5);
    const auto& probes = status.consumerConfiguration->settings->captiveEndpoints;
    // Two endpoints from the answer, in their order, and the built-in one appended last.
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[0]->url, "http://a.example.test");
    EXPECT_EQ(probes[2], defaultCaptiveEndpoint());
    EXPECT_EQ(defaultCaptiveEndpoint()->expectedResponse.size(), 68u);
    EXPECT_EQ(status.location->city, "Berlin");

    // A number is taken as it is, even a negative one, and so is text that is entirely a number.
    // Text with a leading blank, words, booleans and null give 1200, the same as a missing key.
    const std::pair<const char*, double> intervals[] = {
        {"900", 900},   {R"("900")", 900}, {R"(" 900")", 1200}, {R"("soon")", 1200},
        {"true", 1200}, {"null", 1200},    {"-5", -5},
    };
    for (const auto& [value, expected] : intervals) {
        EXPECT_EQ(Status::fromJson(statusWith("status_update_interval", value)).statusUpdateInterval,
                  expected)
            << value;
    }
    EXPECT_EQ(Status::fromJson(statusWith("status_update_interval", nullptr)).statusUpdateInterval, 1200);

    // The last row holds one complete endpoint and one without its expected response. The bad one
    // costs the whole list, so the good "u" is gone as well and the default stands alone.
    const char* onlyDefault[] = {
        "null", "5", R"({})", R"({"macos_settings": null})",
        R"({"macos_settings": {"captiveEndpoints": [{"url": "u", "expectedResponse": "e"}, {"url": "v"}]}})"};
    for (const char* value : onlyDefault) {
        // A copy, because the decoded status is a temporary that is gone at the end of this
        // statement.
        const auto list = Status::fromJson(statusWith("consumer_configuration", value))
                              .consumerConfiguration->settings->captiveEndpoints;
        ASSERT_EQ(list.size(), 1u) << value;
        EXPECT_EQ(list[0], defaultCaptiveEndpoint());
    }
    // A location may be missing or null; one that is present but incomplete fails the answer, as
    // the strict rows below show.
    EXPECT_FALSE(Status::fromJson(statusWith("location", nullptr)).location);
    EXPECT_FALSE(Status::fromJson(statusWith("location", "null")).location);
}

TEST(StatusRecord, StrictFieldsFailTheWholeAnswer) {
    // A null pointer again stands for a removed key.
    const std::pair<const char*, const char*> rows[] = {
        {"realip", nullptr},
        {"realip", "5"},
        {"required_client_versions", R"({"mac_8": 8})"},
        {"required_client_versions", nullptr},
        {"location", R"({"ip": "x", "countryname": "Germany"})"},
    };
    for (const auto& [key, value] : rows) {
        EXPECT_TRUE(fails([&] { return Status::fromJson(statusWith(key, value)); }))
            << key << " " << (value ? value : "<absent>");
    }
    // The version has to be text, but the text may be anything: "none" has no number in it and
    // becomes 0.0.0.
    EXPECT_EQ(Status::fromJson(statusWith("required_client_versions", R"({"mac_8": "none"})")).minVersion.mac,
              ClientVersion::fromString("0.0.0"));
}

TEST(StatusRecord, CaptiveListAssembly) {
    const auto settings = ConsumerConfiguration::Settings::fromJson(Json::parse(
        R"({"captiveEndpoints": [{"url": "http://captive.apple.com/hotspot-detect.html", "expectedResponse": "x"}]})"));
    ASSERT_EQ(settings->captiveEndpoints.size(), 2u);
    // The two have different expected responses, "x" against the default's longer text, and still
    // compare equal: the url alone decides.
    EXPECT_EQ(*settings->captiveEndpoints[0],
              *defaultCaptiveEndpoint());  // same url, kept beside the default
    const auto again = ConsumerConfiguration::Settings::fromJson(Json::parse(settings->toJson().dump()));
    // The default is written out with the others and decoding appends it again, so two endpoints
    // become three. Code that stores and reloads settings has to expect this.
    EXPECT_EQ(again->captiveEndpoints.size(), 3u);
    // Settings on their own are strict. The fallback seen for a whole status comes from the levels
    // above, which replace settings they cannot read.
    EXPECT_TRUE(fails([] { return ConsumerConfiguration::Settings::fromJson(Json(5)); }));
}

// Parsed anew on each call, so a test may change its copy freely. Counts and product ids are text
// here while plan and feature ids are numbers, and the decoder insists on some of these forms.
Json userAnswer() {
    return Json::parse(R"({"id": 1, "user_name": "u", "active": 1, "user_email": "a@example.test",
        "creationdate": "2020-01-01 10:00:00", "activateddevices": "3",
        "location": {"ip": "203.0.113.7", "countryname": "Germany", "countrycode": "DE"},
        "subscription": {"active": 1, "days_left": 30, "type": "card", "enddate": "2030-01-01 00:00:00",
          "startdate": "2020-01-01 00:00:00", "canceldate": "2031-01-01 00:00:00",
          "product": {"id": "12", "recurring": 1, "months": "12",
            "displayname_localization": {"strings": {"en": "Premium", "de": null}, "default_string": "Premium"},
            "plan": {"id": 5, "max_devices": 10, "free": 0, "features_ids": [35, 23],
                     "features": [{"id": 23, "enabled": 1, "visible": 0, "internal_name": "lock"}]}}}})");
}

TEST(UserRecord, DecodesTheAccount) {
    const User user = User::fromJson(userAnswer());
    EXPECT_EQ(user.activatedDevices, 3);
    EXPECT_TRUE(user.active);
    EXPECT_EQ(user.email, "a@example.test");
    EXPECT_EQ(user.location->countryCode, "DE");
    EXPECT_FALSE(user.isFree());
    const auto& subscription = user.subscription;
    // The cancel date in the answer lies after the end date, and the subscription counts as
    // canceled all the same.
    EXPECT_TRUE(subscription.isCanceled());
    // The answer describes one feature in detail but names two ids. Both features are found, so
    // features_ids decides and not the detailed list.
    EXPECT_TRUE(subscription.hasFeature(FeatureId::lockClient));
    EXPECT_TRUE(subscription.hasFeature(FeatureId::checkBannerBeforeConnect));
    EXPECT_FALSE(subscription.hasFeature(FeatureId::dipSupported));
    EXPECT_EQ(subscription.product.id, 12);
    EXPECT_EQ(subscription.product.months, 12);
    EXPECT_EQ(subscription.product.displayName->defaultName, "Premium");
    // A translation that is null keeps its key with an empty value; at() would throw if the key
    // had been dropped.
    EXPECT_FALSE(subscription.product.displayName->names.at("de"));
    EXPECT_FALSE(subscription.product.plan.features[0].isVisible);
    // Numbers without a known feature give no value, not some default feature.
    EXPECT_FALSE(featureIdFromRawValue(29));
    EXPECT_FALSE(featureIdFromRawValue(0));
}

TEST(UserRecord, StrictAndLenientFields) {
    struct Row {
        const char* name;
        // Changes one field of a complete answer in place, so the row's outcome depends on that
        // field alone.
        std::function<void(Json&)> change;
        bool decodes;
        // Left null in the rows that must fail, since there is no user to look at.
        std::function<void(const User&)> check;
    };
    // Broadly, a wrong type fails the user, while a missing or unreadable text leaves its field
    // empty. The device count must be text or null, "active" an integer of which 1 means true and
    // 2 does not, and dates have a blank between day and time, not a T. An incomplete location is
    // dropped here, though it fails a status answer. Display name and feature entries have no
    // fallback.
    const Row rows[] = {
        {"activated devices as a number", [](Json& j) { j["activateddevices"] = 3; }, false, nullptr},
        {"activated devices empty", [](Json& j) { j["activateddevices"] = ""; }, true,
         [](const User& u) { EXPECT_FALSE(u.activatedDevices); }},
        {"activated devices a word", [](Json& j) { j["activateddevices"] = "three"; }, true,
         [](const User& u) { EXPECT_FALSE(u.activatedDevices); }},
        {"activated devices null", [](Json& j) { j["activateddevices"] = nullptr; }, true,
         [](const User& u) { EXPECT_FALSE(u.activatedDevices); }},
        {"active 2", [](Json& j) { j["active"] = 2; }, true, [](const User& u) { EXPECT_FALSE(u.active); }},
        {"active true", [](Json& j) { j["active"] = true; }, false, nullptr},
        {"email null", [](Json& j) { j["user_email"] = nullptr; }, true,
         [](const User& u) { EXPECT_FALSE(u.email); }},
        {"email a number", [](Json& j) { j["user_email"] = 5; }, false, nullptr},
        {"no creation date", [](Json& j) { j.erase("creationdate"); }, true,
         [](const User& u) { EXPECT_EQ(u.creationDate, ""); }},
        {"incomplete location", [](Json& j) { j["location"].erase("countryname"); }, true,
         [](const User& u) { EXPECT_FALSE(u.location); }},
        {"no subscription type", [](Json& j) { j["subscription"].erase("type"); }, true,
         [](const User& u) { EXPECT_EQ(u.subscription.type, ""); }},
        {"end date with T", [](Json& j) { j["subscription"]["enddate"] = "2030-01-01T00:00:00"; }, true,
         [](const User& u) { EXPECT_FALSE(u.subscription.ends); }},
        {"unreadable cancel date", [](Json& j) { j["subscription"]["canceldate"] = "soon"; }, true,
         [](const User& u) { EXPECT_FALSE(u.subscription.isCanceled()); }},
        {"product without id", [](Json& j) { j["subscription"]["product"].erase("id"); }, true,
         [](const User& u) { EXPECT_EQ(u.subscription.product.id, 0); }},
        {"product without display name",
         [](Json& j) { j["subscription"]["product"].erase("displayname_localization"); }, false, nullptr},
        {"feature with a bad element",
         [](Json& j) { j["subscription"]["product"]["plan"]["features"][0]["enabled"] = "1"; }, false,
         nullptr},
        {"feature ids not integers",
         [](Json& j) { j["subscription"]["product"]["plan"]["features_ids"] = {"23"}; }, false, nullptr},
        {"no feature ids",
         [](Json& j) { j["subscription"]["product"]["plan"]["features_ids"] = Json::array(); }, true,
         [](const User& u) { EXPECT_FALSE(u.subscription.hasFeature(FeatureId::lockClient)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json answer = userAnswer();
        row.change(answer);
        auto result = decodeCatching([&] { return User::fromJson(answer); });
        // Stops the test on a mismatch, because the check after it reads the value and there is
        // none when decoding failed.
        ASSERT_EQ(result.ok(), row.decodes);
        if (row.check) row.check(result.value());
    }
}

TEST(UserLocationRecord, EncodesOnlyPresentOptionals) {
    UserLocation location{"203.0.113.7", "Germany", "DE", std::nullopt, std::nullopt, std::nullopt};
    // Absent optionals are left out, not written as null. The text also fixes the order in which
    // the keys are added; sorted by name, countrycode would come first.
    EXPECT_EQ(location.toJson().dump(), R"({"ip":"203.0.113.7","countryname":"Germany","countrycode":"DE"})");
    EXPECT_EQ(UserLocation::fromJson(Json::parse(location.toJson().dump())), location);
    EXPECT_EQ(UserLocation::fromJson(Json::parse(UserLocation::unknown().toJson().dump())),
              UserLocation::unknown());
    // An optional coordinate may be missing, but text in place of a number fails the location.
    EXPECT_TRUE(fails([] {
        return UserLocation::fromJson(
            Json::parse(R"({"ip": "x", "countryname": "y", "countrycode": "z", "latitude": "1"})"));
    }));
}

}  // namespace
}  // namespace hv::api
