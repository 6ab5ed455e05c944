/*
 * Fills the six shared property groups and answers single custom properties, both from the
 * replaceable sources, the stored tracking defaults and the preferences. A refresh writes through
 * set(), where an absent value removes the key; a line guarded by an if skips that call instead,
 * so the earlier value stays. The conversion refresh also writes back to the shared tracking
 * defaults, which makes its result depend on how often it has run. Custom properties are computed
 * on request from the state at that moment.
 */
#include "analytics/TrackingPropertyGroups.h"

#include <cmath>
#include <cstdlib>

#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingDefaultsOperations.h"
#include "analytics/TrackingKeys.h"
#include "analytics/TrackingSources.h"
#include "api/core/APIClientSettings.h"
#include "foundation/HVConstants.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/BundleInfo.h"

namespace hv::analytics {
namespace {

using P = TrackingProperty;

std::optional<nlohmann::json> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return *value;
}

// Treats an empty text like a missing one, so a blank attribution field doesn't replace a value
// that a group already holds.
std::optional<std::string> nonEmpty(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::int64_t counter(const char* key) {
    return UserDefaults::standard().integer(key).value_or(0);
}

std::string iso8601(WallTime time) {
    return utcTimestamp(time) + "Z";
}

}  // namespace

// Division truncates towards zero, so hour and remainder share the sign of s: 19800 gives 5 and
// 1800, hence "UTC+5:30"; -12600 gives -3 and -1800, hence "UTC-3:30".
std::string EnvironmentPropertyGroup::timeZoneText(std::int64_t s) {
    const std::int64_t h = s / 3600;
    std::string out = "UTC" + std::to_string(h);
    // to_string() already writes the minus of a negative hour, so a plus is added only where the
    // hour isn't negative; -3600 is the first offset whose hour is -1.
    if (s >= -3599) out = "UTC+" + std::to_string(h);
    // Only an exact half hour is shown, and abs() lets a negative remainder match too: 1800 /
    // 3600.0 is exactly 0.5, while 2700 gives 0.75 and adds nothing.
    if (std::abs(s % 3600) / 3600.0 == 0.5) out += ":30";
    return out;
}

void EnvironmentPropertyGroup::update() {
    const auto& sources = TrackingSources::shared();
    const auto& bundle = BundleInfo::main();
    set(P::appBuildNumber, bundle.build.empty() ? std::nullopt : std::optional<nlohmann::json>(bundle.build),
        Maps::both);
    set(P::appName, HVConstants::productName, Maps::both);
    set(P::appVersion,
        bundle.shortVersion.empty() ? std::nullopt : std::optional<nlohmann::json>(bundle.shortVersion),
        Maps::both);
    // Without a source the country still gets the value that unknown() supplies; the city may be
    // absent, and then set() removes it from both maps.
    const auto location = sources.userLocation ? sources.userLocation() : api::UserLocation::unknown();
    set(P::country, location.country, Maps::both);
    set(P::city, text(location.city), Maps::both);
    set(P::os, "Mac OS X", Maps::both);
    set(P::osCountry, text(sources.locale ? sources.locale().regionCode : std::nullopt), Maps::both);
    set(P::osVersion, operatingSystemVersionString(), Maps::both);
    set(P::randomId, api::APIClientSettings(UserDefaults::standard()).randomId(), Maps::both);
    // The offset is asked for at the present moment, so daylight saving can change it between
    // refreshes; an unset source counts as 0 and gives "UTC+0".
    const auto offset = sources.gmtOffset ? sources.gmtOffset(trackingNow()) : 0;
    set(P::timezone, timeZoneText(offset), Maps::both);
    // Install facts are not removed here: when the source or its answer is absent, set() isn't
    // called and the value from an earlier refresh stays.
    if (sources.installCountry) {
        if (auto country = sources.installCountry()) set(P::installCountry, *country, Maps::both);
    }
    if (sources.installTime) {
        if (auto time = sources.installTime()) set(P::installTime, iso8601(*time), Maps::both);
    }
}

void TrafficSourcePropertyGroup::update() {
    const auto& feedback = TrackingDefaults::shared().feedbackData;
    // Without an attribution reply nothing is touched, so values from an earlier reply stay in
    // both maps.
    if (!feedback) return;
    const auto& click = feedback->clickData;
    if (auto v = nonEmpty(click.affiliate)) set(P::affiliateId, *v, Maps::both);
    if (auto v = nonEmpty(click.campaign)) set(P::campaign, *v, Maps::both);
    if (auto v = nonEmpty(click.media_source)) set(P::mediaSource, *v, Maps::both);
}

void ConversionPropertyGroup::update() {
    auto& feedback = TrackingDefaults::shared().feedbackData;
    if (!feedback) return;
    // Copied before the reply is changed, so a refresh reports only what was there at its start.
    // With conversionpoint "a" and no initial one, the first refresh sets conversionPoint to "a"
    // and stores "a" in the reply; the second also sets initialConversionPoint. If conversionpoint
    // later becomes "b", the initial one stays "a".
    const auto initialConversionPoint = nonEmpty(feedback->clickData.initial_conversionpoint);
    if (auto v = nonEmpty(feedback->clickData.initial_channel)) set(P::initialChannel, *v, Maps::both);
    if (auto v = nonEmpty(feedback->clickData.conversionpoint)) {
        set(P::conversionPoint, *v, Maps::both);
        if (!initialConversionPoint) feedback->clickData.initial_conversionpoint = *v;
    }
    if (initialConversionPoint) set(P::initialConversionPoint, *initialConversionPoint, Maps::both);
    if (auto v = nonEmpty(feedback->clickData.channel)) set(P::channel, *v, Maps::both);
}

void SubscriptionPropertyGroup::update() {
    const auto& sources = TrackingSources::shared();
    const auto user = sources.signedInUser ? sources.signedInUser() : std::nullopt;
    if (!user) {
        for (const auto property : {P::planId, P::planType, P::productId, P::monthsSold}) {
            set(property, std::nullopt, Maps::people);
        }
        return;
    }
    // Refers into the local copy user, so it must not outlive this call. A product without months
    // removes monthsSold from both maps instead of keeping the old number.
    const auto& product = user->subscription.product;
    set(P::planId, product.plan.id, Maps::both);
    set(P::planType, product.plan.isFree ? "free" : "paid", Maps::both);
    set(P::productId, product.id, Maps::both);
    set(P::monthsSold, product.months ? std::optional<nlohmann::json>(*product.months) : std::nullopt,
        Maps::both);
}

void ConnectionPropertyGroup::update() {
    // Source and type go into the event map only, with "unknown" when unset, while the running
    // totals go into both maps and start from 0.
    const auto& defaults = TrackingDefaults::shared();
    set(P::connectionAttempts, counter(TrackingKeys::connectionAttemptsTotal), Maps::both);
    set(P::connectionSource,
        defaults.connectionSource ? std::string(rawValue(*defaults.connectionSource))
                                  : std::string("unknown"),
        Maps::event);
    set(P::connectionType,
        defaults.connectionType ? std::string(rawValue(*defaults.connectionType)) : std::string("unknown"),
        Maps::event);
    set(P::succesfullConnections, counter(TrackingKeys::totalSuccesfullConnections), Maps::both);
    set(P::unsuccesfullConnections, counter(TrackingKeys::totalUnsuccesfullConnections), Maps::both);
    const auto& portal = defaults.streamingPortalData;
    set(P::streamingPortalName, portal ? std::optional<nlohmann::json>(portal->name) : std::nullopt,
        Maps::both);
    set(P::targetCountry, portal ? std::optional<nlohmann::json>(portal->countryCode) : std::nullopt,
        Maps::both);
    set(P::featuresEnabled, featuresEnabledText(featuresEnabled()), Maps::both);
}

void PeoplePropertyGroup::update() {
    set(P::lastSeen, utcTimestamp(trackingNow()), Maps::people);
    set(P::applicationLaunches, counter(TrackingKeys::appLaunches), Maps::people);
}

// make() runs each update() at once, so the sources and defaults must be ready before this call.
// The conversion refresh done here may already store the initial conversion point, which the group
// then reports from its second refresh on.
std::shared_ptr<TrackingGroups> makeTrackingGroups() {
    auto groups = std::make_shared<TrackingGroups>();
    groups->environment = TrackingPropertyGroup::make<EnvironmentPropertyGroup>();
    groups->trafficSource = TrackingPropertyGroup::make<TrafficSourcePropertyGroup>();
    groups->conversion = TrackingPropertyGroup::make<ConversionPropertyGroup>();
    groups->subscription = TrackingPropertyGroup::make<SubscriptionPropertyGroup>();
    groups->connection = TrackingPropertyGroup::make<ConnectionPropertyGroup>();
    groups->people = TrackingPropertyGroup::make<PeoplePropertyGroup>();
    return groups;
}

std::int64_t TrackingCustomPropertyValues::secondsBetween(const std::optional<WallTime>& from,
                                                          const std::optional<WallTime>& to) {
    if (!from || !to) return -1;
    // Fractions survive until this final rounding: 2.4 s gives 2 and 2.5 s gives 3. An end before
    // the start gives a negative count, so -1 can also be a measured value.
    return std::lround(std::chrono::duration<double>(*to - *from).count());
}

// Small helpers turn each kind of optional into JSON, and the switch picks the one that fits. An
// absent value stays none inside the result, so it can be told from an empty text.
CustomPropertyValue TrackingCustomPropertyValues::value(CustomTrackingProperty property) const {
    using C = CustomTrackingProperty;
    const auto& d = TrackingDefaults::shared();
    const auto now = std::optional<WallTime>(trackingNow());
    auto event = [](std::optional<nlohmann::json> v) { return CustomPropertyValue{std::move(v), false}; };
    auto both = [](std::optional<nlohmann::json> v) { return CustomPropertyValue{std::move(v), true}; };
    auto optionalText = [](const auto& v) -> std::optional<nlohmann::json> {
        if (!v) return std::nullopt;
        return nlohmann::json(std::string(*v));
    };
    auto optionalRaw = [](const auto& v) -> std::optional<nlohmann::json> {
        if (!v) return std::nullopt;
        return nlohmann::json(std::string(rawValue(*v)));
    };
    // A stored false is reported as false, and only a missing choice as none.
    auto optionalBool = [](const std::optional<bool>& v) -> std::optional<nlohmann::json> {
        if (!v) return std::nullopt;
        return nlohmann::json(*v);
    };
    auto optionalTime = [](const std::optional<WallTime>& v) -> std::optional<nlohmann::json> {
        if (!v) return std::nullopt;
        return nlohmann::json(utcTimestamp(*v));
    };
    // A stored text that Settings doesn't recognise counts as absent, so an outdated or damaged
    // preference falls back rather than being sent.
    auto protocol = [](const char* key) -> std::optional<std::string> {
        auto stored = UserDefaults::standard().string(key);
        if (stored && Settings::isProtocolRawValue(*stored)) return stored;
        return std::nullopt;
    };
    const auto selected = protocol(SettingsKey::selectedProtocol).value_or(Settings::ProtocolRawValue::ikev2);

    switch (property) {
        case C::loginArea:
            return event("client");
        case C::previousUiView:
            return event(optionalRaw(d.previousUiMode));
        case C::signupFailedAttempts:
            return both(d.signupFailedAttempts);
        case C::signupFailedReason:
            return event(optionalRaw(d.signupFailReason));
        case C::wifiProtectionUserSelection:
            return event(optionalRaw(d.selectedWifiProtection));
        case C::secondsToEstablishConnection:
            return event(secondsBetween(d.connectionAttemptStartedTime, d.connectionEstablishedTime));
        case C::secondsToFailConnection:
        case C::secondsToConnectionAborted:
            // Both take the present as the end, so the count keeps growing until it is read and
            // fits only if asked for when the attempt ends.
            return event(secondsBetween(d.connectionAttemptStartedTime, now));
        case C::secondsToConnectionTerminated:
            return event(secondsBetween(d.connectionEstablishedTime, d.connectionTerminatedTime));
        case C::secondsToConnectionDropped:
            return event(secondsBetween(d.connectionEstablishedTime, d.connectionDroppedTime));
        case C::secondsToConnectionAutomaticallyReestablished:
            return event(secondsBetween(d.connectionDroppedTime, now));
        case C::termsOfServiceAccepted:
            return event(optionalBool(d.tosAccepted));
        case C::termsOfServiceTimestamp:
            return event(optionalTime(d.tosAcceptedTime));
        case C::cookiePolicyAccepted:
            return both(optionalBool(d.cookiePolicyAccepted));
        case C::cookiePolicyTimestamp:
            return event(optionalTime(d.cookiePolicyAcceptedTime));
        case C::privacyPolicyAccepted:
            return both(optionalBool(d.privacyPolicyAccepted));
        case C::privacyPolicyTimestamp:
            return event(optionalTime(d.privacyPolicyAcceptedTime));
        case C::serverFullCountry:
            return event(optionalText(d.serverFullCountry));
        case C::serverFullService:
            return event(optionalText(d.serverFullService));
        case C::serverFullIP:
            return event(optionalText(d.serverFullIP));
        case C::vpnProtocolSelected:
            return event(Settings::protocolDisplayName(selected));
        case C::vpnProtocolUsed:
            // Falls back in two steps: the last used protocol, then the selected one, which itself
            // becomes ikev2 when its stored text is missing or unknown.
            return event(
                Settings::protocolDisplayName(protocol(SettingsKey::lastUsedProtocol).value_or(selected)));
        case C::failReason:
            return event(optionalText(d.connectionErrorDescription));
        case C::udpPingWorked:
            return event(d.vpnProtocolPingResults.udpWorked);
        case C::tcpPingWorked:
            return event(d.vpnProtocolPingResults.tcpWorked);
        case C::error:
            return event(optionalText(d.connectionError));
        case C::dnsServer:
            return event("");
        case C::advancedErrorData:
            return both(counter(TrackingKeys::appLaunches));
        case C::errorData:
            return event(optionalText(d.connectionAdvancedErrorData));
        case C::ratingStars:
            return event("");
        case C::clickSource:
            return event(optionalRaw(d.clickSource));
        case C::feature:
            return event(optionalRaw(d.featureToggled));
        case C::trackingConsent:
            return event(d.trackingConsent ? "yes" : "no");
    }
    // Reached when property matches no case; without a default label, compilers can warn about an
    // enumerator that has none.
    return {};
}

}  // namespace hv::analytics
