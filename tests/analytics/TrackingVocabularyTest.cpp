/*
 * Pins the texts that tracking enums are sent and parsed as. The first case checks display names
 * and attribution keys against a table and then the size of the vocabulary; the second checks raw
 * payload texts and the way back from text to value. A failure here means that outgoing data would
 * change its spelling or that an accepted text would no longer parse.
 */
#include <gtest/gtest.h>

#include <set>

#include "analytics/CustomTrackingProperty.h"
#include "analytics/TrackingPayload.h"
#include "analytics/TrackingProperty.h"

namespace hv::analytics {
namespace {

TEST(TrackingVocabulary, PropertyTextsKeepTheirSpellingAndOnlySomeHaveAnAttributionKey) {
    struct Row {
        TrackingProperty property;
        const char* name;
        const char* key;  // null: none
    };
    // The texts are data, so odd spellings such as Succesfull have to stay as they are. Name and
    // key are listed separately because one does not follow from the other, as with
    // mp_country_code and country.
    const std::vector<Row> rows = {
        {TrackingProperty::appBuildNumber, "$app_build_number", "build_number"},
        {TrackingProperty::country, "mp_country_code", "country"},
        {TrackingProperty::experimentsIds, "experiments_ids", nullptr},
        {TrackingProperty::randomId, "rid", nullptr},
        {TrackingProperty::affiliateId, "Affiliate ID", "affiliate"},
        {TrackingProperty::initialConversionPoint, "Initial conversion point", "initial_conversionpoint"},
        {TrackingProperty::conversionPoint, "Conversion point", "conversionpoint"},
        {TrackingProperty::succesfullConnections, "Succesfull connections", "succesfull_connections"},
        {TrackingProperty::unsuccesfullConnections, "Unsuccesfull connections", "unsuccesfull_connections"},
        {TrackingProperty::featuresEnabled, "Features enabled", nullptr},
        {TrackingProperty::lastSeen, "Last Seen", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(name(row.property), row.name);
        if (row.key) {
            EXPECT_EQ(feedbackKey(row.property), row.key);
        } else {
            EXPECT_FALSE(feedbackKey(row.property));
        }
    }
    std::size_t keyed = 0;
    std::set<std::string_view> names;
    for (const auto property : allTrackingProperties()) {
        // Counts 1 for a property with a key. With 37 properties and 29 keys, 8 have none; a new
        // property has to be reflected in these numbers.
        keyed += feedbackKey(property).has_value();
        names.insert(name(property));
    }
    EXPECT_EQ(allTrackingProperties().size(), 37u);
    EXPECT_EQ(keyed, 29u);
    EXPECT_EQ(names.size(), 37u) << "display names are distinct";

    EXPECT_EQ(allCustomTrackingProperties().size(), 33u);
    EXPECT_EQ(name(CustomTrackingProperty::failReason), "Reason");
    EXPECT_EQ(name(CustomTrackingProperty::clickSource), "Object");
    EXPECT_EQ(name(CustomTrackingProperty::trackingConsent), "Tracking consent given");
    EXPECT_EQ(name(CustomTrackingProperty::serverFullIP), "Server ip");
}

TEST(TrackingVocabulary, PayloadTextsRoundTripAndParseOnlyExactText) {
    EXPECT_EQ(rawValue(ConnectionSource::favourities), "favorites");
    EXPECT_EQ(rawValue(TrackingFeature::autoConnectOnStartup), "Connect on startup");
    EXPECT_EQ(rawValue(TrackingFeature::autoAppLaunch), "launch_app");
    EXPECT_EQ(rawValue(ConnectionType::dedicatedIP), "dedicated-IP");
    EXPECT_EQ(rawValue(ObjectClickedSource::expandButton), "Yellow expand button");
    EXPECT_EQ(rawValue(SignupFailReason::usernameExists), "Username/email Already Exists");
    // The absence of features is the text null, not an empty string.
    EXPECT_EQ(rawValue(ConnectionFeatures::none), "null");
    EXPECT_EQ(connectionTypeFromRawValue("specific-country"), ConnectionType::specificCountry);
    EXPECT_FALSE(connectionTypeFromRawValue("Specific-country"));
    // The enumerator's spelling is no payload text; the accepted one is favorites.
    EXPECT_FALSE(connectionSourceFromRawValue("favourities"));
    // The cast relies on values running from 0 to 17 without a gap. An enumerator added at the end
    // is not tried until the bound is raised; the same goes for the loop below.
    for (int i = 0; i <= 17; ++i) {
        const auto source = static_cast<ObjectClickedSource>(i);
        EXPECT_EQ(objectClickedSourceFromRawValue(rawValue(source)), source);
    }
    for (int i = 0; i <= 9; ++i) {
        const auto source = static_cast<ConnectionSource>(i);
        EXPECT_EQ(connectionSourceFromRawValue(rawValue(source)), source);
    }
}

}  // namespace
}  // namespace hv::analytics
