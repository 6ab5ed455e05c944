/*
 * Holds a table of events to what their construction must do: the name and property groups they
 * carry, the counters they raise and the fields they change in the shared tracking state. For each
 * row the test seeds that state, applies the row's effect to an identical copy, constructs the
 * event and compares both as text. No event is sent, so every effect seen comes from a
 * constructor. The remaining tests follow the stored app version, which both the AppUpdatedEvent
 * constructor and isAppUpdated() write, so the order of those calls matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "AnalyticsFixture.h"
#include "analytics/AppEvents.h"
#include "analytics/ConnectionEvents.h"
#include "analytics/InteractionEvents.h"
#include "analytics/TrackingKeys.h"

namespace hv::analytics::test {
namespace {

using Custom = CustomTrackingProperty;
using Slot = std::shared_ptr<TrackingPropertyGroup> TrackingGroups::*;
using Effect = std::function<void(TrackingDefaults&, WallTime now)>;

// Slots are pointers to members, not groups, so the tables can name a group before any fixture has
// created one. The test binds them to the current groups_ with the .* operator.
constexpr Slot trafficSource = &TrackingGroups::trafficSource;
constexpr Slot conversion = &TrackingGroups::conversion;
constexpr Slot subscription = &TrackingGroups::subscription;
constexpr Slot connection = &TrackingGroups::connection;

// The fields of the tracking state as one comparable text, so a failing row shows what differs.
std::string describe(const TrackingDefaults& d) {
    // Whole seconds are precise enough, because the times compared are 90 seconds apart.
    auto time = [](const std::optional<WallTime>& t) -> nlohmann::json {
        if (!t) return nullptr;
        return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
    };
    // Takes any optional whose value has a rawValue() overload, so one lambda serves all the enum
    // fields.
    auto raw = [](const auto& v) -> nlohmann::json {
        if (!v) return nullptr;
        return std::string(rawValue(*v));
    };
    // An absent text becomes null and an empty one stays "". The ConnectionDroppedEvent row needs
    // this difference, since it expects empty texts and not missing ones.
    auto text = [](const std::optional<std::string>& v) -> nlohmann::json {
        if (!v) return nullptr;
        return *v;
    };
    nlohmann::json portal = nullptr;
    // Two plain strings in braces make a JSON array, so the portal prints as ["Netflix","US"], or
    // as null when there is none.
    if (d.streamingPortalData) portal = {d.streamingPortalData->name, d.streamingPortalData->countryCode};
    // Each entry is a pair that begins with a string, which is what makes nlohmann::json build an
    // object here and not an array of arrays.
    return nlohmann::json{
        {"attemptStarted", time(d.connectionAttemptStartedTime)},
        {"dropped", time(d.connectionDroppedTime)},
        {"established", time(d.connectionEstablishedTime)},
        {"terminated", time(d.connectionTerminatedTime)},
        {"type", raw(d.connectionType)},
        {"source", raw(d.connectionSource)},
        {"portal", portal},
        {"wifi", raw(d.selectedWifiProtection)},
        {"error", text(d.connectionError)},
        {"errorDescription", text(d.connectionErrorDescription)},
        {"advanced", text(d.connectionAdvancedErrorData)},
        {"click", raw(d.clickSource)},
        {"feature", raw(d.featureToggled)},
        {"consent", d.trackingConsent},
        {"ping", {d.vpnProtocolPingResults.udpWorked, d.vpnProtocolPingResults.tcpWorked}},
    }
        .dump();
}

// What one event promises. The group and custom lists are compared in order, so a row's order is
// part of the expectation. make is a function so that the constructor runs only after the test has
// seeded the state and read the counters.
struct CatalogueRow {
    const char* className;
    std::function<std::unique_ptr<TrackingEvent>()> make;
    const char* name;
    std::vector<Slot> groups;
    std::vector<CustomTrackingProperty> custom;
    // Compared as differences across the construction, so a row does not depend on what earlier
    // rows have counted.
    int attempts, successes, failures;  // counter increments
    Effect effect;                      // on the tracking state; none leaves it as it was
};

// Used alone by the server-full and attempt rows; other connection rows add properties of their
// own and therefore spell out the whole list in its order.
const std::vector<Custom> protocols = {Custom::vpnProtocolUsed, Custom::vpnProtocolSelected};
// The launch rows share this list, and connect adds the connection group at its end. Click,
// feature and consent rows have shorter lists in an order of their own.
const std::vector<Slot> launch = {trafficSource, conversion, subscription};
const std::vector<Slot> connect = {trafficSource, conversion, subscription, connection};
const StreamingPortalData portal{"Netflix", "US"};

// The changes that ServerFullEvent and ConnectionAttemptEvent have in common. Only the dropped
// time is cleared; the established and terminated times of an earlier connection stay.
void startAttempt(TrackingDefaults& d, WallTime now, ConnectionType type, ConnectionSource source) {
    d.connectionAttemptStartedTime = now;
    d.connectionDroppedTime.reset();
    d.connectionType = type;
    d.connectionSource = source;
}

// Building the table constructs no event: the make functions run later, one by one. An event
// created here would change the shared state and the counters before the test had prepared them.
std::vector<CatalogueRow> catalogue() {
    using CT = ConnectionType;
    using CS = ConnectionSource;
    return {
        {"ClientFirstStartEvent",
         [] { return std::make_unique<ClientFirstStartEvent>([](bool) {}); },
         "Client first start",
         launch,
         {},
         0,
         0,
         0,
         {}},
        {"ApplicationLaunchedEvent",
         [] { return std::make_unique<ApplicationLaunchedEvent>(); },
         "Application launched",
         launch,
         {},
         0,
         0,
         0,
         {}},
        {"AppUpdatedEvent",
         [] { return std::make_unique<AppUpdatedEvent>(); },
         "App updated",
         launch,
         {},
         0,
         0,
         0,
         {}},
        {"SignupEvent",
         [] { return std::make_unique<SignupEvent>(); },
         "Signup",
         launch,
         {Custom::signupFailedAttempts, Custom::termsOfServiceAccepted, Custom::termsOfServiceTimestamp,
          Custom::cookiePolicyAccepted, Custom::cookiePolicyTimestamp, Custom::privacyPolicyAccepted,
          Custom::privacyPolicyTimestamp},
         0,
         0,
         0,
         {}},
        {"ServerFullEvent",
         [] { return std::make_unique<ServerFullEvent>(CT::specificCity, CS::allServers); }, "Server full",
         connect, protocols, 0, 0, 0,
         [](TrackingDefaults& d, WallTime now) { startAttempt(d, now, CT::specificCity, CS::allServers); }},
        {"ConnectionAttemptEvent",
         [] {
             // The portal argument must replace the seeded one. ServerFullEvent takes no portal
             // and leaves the seeded one in place.
             return std::make_unique<ConnectionAttemptEvent>(CT::specificService, CS::forStreaming, portal);
         },
         "Connection attempt", connect, protocols, 1, 0, 0,
         [](TrackingDefaults& d, WallTime now) {
             // Both this event and ServerFullEvent record the start of an attempt, but only this
             // one raises the attempt counter.
             startAttempt(d, now, CT::specificService, CS::forStreaming);
             d.streamingPortalData = portal;
         }},
        {"ConnectionAttemptAbortedEvent",
         [] { return std::make_unique<ConnectionAttemptAbortedEvent>(CT::automatic, CS::favourities); },
         "Connection attempt aborted",
         connect,
         {Custom::secondsToConnectionAborted, Custom::vpnProtocolUsed, Custom::vpnProtocolSelected},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) {
             // Type and source come from the arguments, while the seeded start time stays: an
             // abort writes no time of its own. It also drops the portal and the Wi-Fi choice.
             d.connectionType = CT::automatic;
             d.connectionSource = CS::favourities;
             d.streamingPortalData.reset();
             d.selectedWifiProtection.reset();
         }},
        {"ConnectionAutomaticallyReestablishedEvent",
         [] { return std::make_unique<ConnectionAutomaticallyReestablishedEvent>(); },
         "Connection automatically reestablished",
         connect,
         {Custom::secondsToConnectionAutomaticallyReestablished, Custom::vpnProtocolUsed,
          Custom::vpnProtocolSelected},
         0,
         0,
         0,
         {}},
        {"ConnectionEstablishedEvent",
         [] { return std::make_unique<ConnectionEstablishedEvent>(); },
         "Connection established",
         connect,
         {Custom::secondsToEstablishConnection, Custom::error, Custom::vpnProtocolUsed,
          Custom::vpnProtocolSelected},
         0,
         1,
         0,
         [](TrackingDefaults& d, WallTime now) { d.connectionEstablishedTime = now; }},
        {"ConnectionTerminatedEvent",
         [] { return std::make_unique<ConnectionTerminatedEvent>(); },
         "Connection terminated",
         connect,
         {Custom::secondsToConnectionTerminated, Custom::vpnProtocolUsed, Custom::vpnProtocolSelected},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime now) {
             // Only the Wi-Fi choice is cleared. Type, source and portal keep describing the
             // connection that has ended.
             d.connectionTerminatedTime = now;
             d.selectedWifiProtection.reset();
         }},
        {"ConnectionDroppedEvent",
         [] { return std::make_unique<ConnectionDroppedEvent>("", ""); },
         "Connection dropped",
         connect,
         {Custom::secondsToConnectionDropped, Custom::failReason, Custom::vpnProtocolUsed,
          Custom::vpnProtocolSelected},
         0,
         0,
         1,
         [](TrackingDefaults& d, WallTime now) {
             // The empty arguments are stored as empty texts, replacing "old error" and "old
             // description". The advanced data keeps "old data", because this event has no such
             // argument.
             d.connectionDroppedTime = now;
             d.connectionError = "";
             d.connectionErrorDescription = "";
         }},
        {"ConnectionFailedEvent",
         [] { return std::make_unique<ConnectionFailedEvent>("tunnelStartFailed", "No tunnel", "utun3"); },
         "Connection failed",
         connect,
         {Custom::secondsToFailConnection, Custom::error, Custom::errorData, Custom::advancedErrorData,
          Custom::failReason, Custom::vpnProtocolUsed, Custom::vpnProtocolSelected},
         0,
         0,
         1,
         [](TrackingDefaults& d, WallTime) {
             // A failure stores its three texts but no time, so the dropped time stays as seeded.
             // It raises the same failure counter as a drop.
             d.connectionError = "tunnelStartFailed";
             d.connectionErrorDescription = "No tunnel";
             d.connectionAdvancedErrorData = "utun3";
             d.selectedWifiProtection.reset();
         }},
        {"ObjectClickedEvent",
         [] { return std::make_unique<ObjectClickedEvent>(ObjectClickedSource::myAccount); },
         "Object clicked",
         {subscription, conversion},
         {Custom::clickSource},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) { d.clickSource = ObjectClickedSource::myAccount; }},
        {"FeatureActivatedEvent",
         [] { return std::make_unique<FeatureActivatedEvent>(TrackingFeature::autoConnectOnStartup); },
         "Feature activated",
         {subscription, conversion},
         {Custom::feature},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) { d.featureToggled = TrackingFeature::autoConnectOnStartup; }},
        {"FeatureDeactivatedEvent",
         [] { return std::make_unique<FeatureDeactivatedEvent>(TrackingFeature::autoAppLaunch); },
         "Feature deactivated",
         {subscription, conversion},
         {Custom::feature},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) { d.featureToggled = TrackingFeature::autoAppLaunch; }},
        {"InitialTrackingConsentEvent",
         [] { return std::make_unique<InitialTrackingConsentEvent>(false); },
         "Initial tracking consent",
         {trafficSource, subscription},
         {Custom::trackingConsent},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) { d.trackingConsent = false; }},
        {"TrackingConsentChangedEvent",
         [] { return std::make_unique<TrackingConsentChangedEvent>(false); },
         "Tracking consent changed",
         {trafficSource, subscription},
         {Custom::trackingConsent},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) { d.trackingConsent = false; }},
        {"ConnectionAttemptPreflightProtocolCheckEvent",
         [] { return std::make_unique<ConnectionAttemptPreflightProtocolCheckEvent>(true, false); },
         "ConnectionAttempt PreflightProtocolCheck",
         connect,
         {Custom::vpnProtocolUsed, Custom::vpnProtocolSelected, Custom::udpPingWorked, Custom::tcpPingWorked},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) {
             // The first flag is UDP and the second TCP, in the order of the constructor's
             // arguments. The two flags differ so that a swap would show.
             d.vpnProtocolPingResults = {true, false};
         }},
        {"ConnectioncheckerProtocolCheckEvent",
         [] { return std::make_unique<ConnectioncheckerProtocolCheckEvent>(false, true); },
         "Connectionchecker ProtocolCheck",
         connect,
         {Custom::vpnProtocolUsed, Custom::vpnProtocolSelected, Custom::udpPingWorked, Custom::tcpPingWorked},
         0,
         0,
         0,
         [](TrackingDefaults& d, WallTime) {
             // The reverse of the preflight row. Both start from the seeded {true, true}, so each
             // of the two must turn one flag off.
             d.vpnProtocolPingResults = {false, true};
         }},
    };
}

// A state with every field the events write or clear already set, so both writes and clears show.
TrackingDefaults seededState(WallTime earlier) {
    TrackingDefaults d;
    d.connectionAttemptStartedTime = earlier;
    d.connectionDroppedTime = earlier;
    d.connectionEstablishedTime = earlier;
    d.connectionTerminatedTime = earlier;
    // No row uses this type or this source, so a constructor that failed to write its own values
    // would leave these behind and fail the comparison.
    d.connectionType = ConnectionType::dedicatedIP;
    d.connectionSource = ConnectionSource::autostart;
    d.streamingPortalData = StreamingPortalData{"Old", "GB"};
    d.selectedWifiProtection = SelectedProtection::always;
    // Old texts must survive each event that does not report an error, and be replaced by those
    // that do.
    d.connectionError = "old error";
    d.connectionErrorDescription = "old description";
    d.connectionAdvancedErrorData = "old data";
    d.clickSource = ObjectClickedSource::search;
    d.featureToggled = TrackingFeature::autoAppLaunch;
    d.vpnProtocolPingResults = {true, true};
    return d;
}

using EventCatalogueTest = AnalyticsFixture;

TEST_F(EventCatalogueTest, EveryEventHasItsNameGroupsCustomPropertiesAndEffects) {
    // A fixed bundle keeps the test independent of its own binary; AppUpdatedEvent reads the build
    // number from it during construction.
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "com.halvanelabs.halvanemac", "8.1", "801"});
    const auto rows = catalogue();
    // Catches a row that was dropped or added without a matching change here.
    ASSERT_EQ(rows.size(), 19u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        const WallTime earlier = loop_.clock().now();
        // Moves the clock between seeding time and construction, so a time field tells whether the
        // event wrote it or left it alone.
        loop_.clock().advance(std::chrono::seconds(90));
        const WallTime now = loop_.clock().now();
        // The state is shared by the whole process, so it is overwritten for each row; otherwise
        // the changes of one event would carry over into the next.
        TrackingDefaults::shared() = seededState(earlier);
        // Starts from the same seed, so fields that the row does not mention are checked as well:
        // they have to come through unchanged.
        TrackingDefaults expected = seededState(earlier);
        if (row.effect) row.effect(expected, now);
        const auto attempts = counter(TrackingKeys::connectionAttemptsTotal);
        const auto successes = counter(TrackingKeys::totalSuccesfullConnections);
        const auto failures = counter(TrackingKeys::totalUnsuccesfullConnections);

        // The counters and the expected state must be ready before this line, because construction
        // is the step being measured.
        const auto event = row.make();

        EXPECT_EQ(event->className(), row.className);
        EXPECT_EQ(event->event, row.name);
        // Asserted, not merely expected, since the next line reads the first element.
        ASSERT_EQ(event->defaultGroups().size(), 1u);
        EXPECT_EQ(event->defaultGroups()[0], groups_->environment);
        std::vector<std::shared_ptr<TrackingPropertyGroup>> groups;
        // The lists hold shared pointers and compare by identity, so the event must refer to the
        // fixture's own groups and not to equal copies.
        for (const auto slot : row.groups) groups.push_back((*groups_).*slot);
        EXPECT_EQ(event->additionalGroups(), groups);
        EXPECT_EQ(event->customGroup().trackedProperties(), row.custom);
        EXPECT_EQ(counter(TrackingKeys::connectionAttemptsTotal) - attempts, row.attempts);
        EXPECT_EQ(counter(TrackingKeys::totalSuccesfullConnections) - successes, row.successes);
        EXPECT_EQ(counter(TrackingKeys::totalUnsuccesfullConnections) - failures, row.failures);
        EXPECT_EQ(describe(TrackingDefaults::shared()), describe(expected));
        // Construction computes nothing: the groups are refreshed only when the event is sent.
        EXPECT_TRUE(event->customGroup().eventProperties.empty());
    }
}

TEST_F(EventCatalogueTest, AppUpdatedEventStoresTheBuildNumberOrUnknown) {
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "", "8.1", "801"});
    // Constructing the event is enough to store the version; neither of the two is ever tracked.
    AppUpdatedEvent first;
    EXPECT_EQ(defaults_->string(TrackingKeys::appVersion), "801");
    BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "", "", ""});
    // An empty build number overwrites the stored 801 with a placeholder. isAppUpdated() treats
    // the same case differently and leaves the stored version alone.
    AppUpdatedEvent second;
    EXPECT_EQ(defaults_->string(TrackingKeys::appVersion), "unknown");
}

TEST_F(EventCatalogueTest, IsAppUpdatedComparesTheStoredVersionOutsideTheFirstStart) {
    struct Row {
        const char* name;
        std::string build;               // empty: the bundle has none
        std::optional<bool> firstStart;  // none: the registered default (true)
        std::optional<std::string> stored;
        bool updated;
        std::optional<std::string> storedAfter;
    };
    // Only a stored version that differs from the build, outside the first start, counts as an
    // update. On a first start the current build is stored even over an older one, and the answer
    // is still no.
    const std::vector<Row> rows = {
        {"first start stores the version", "801", true, std::nullopt, false, "801"},
        {"first start with an older version stored", "801", true, "700", false, "801"},
        {"registered default counts as first start", "801", std::nullopt, "700", false, "801"},
        {"nothing stored yet", "801", false, std::nullopt, false, "801"},
        {"same version writes nothing", "801", false, "801", false, "801"},
        {"new version", "801", false, "700", true, "801"},
        {"no build number", "", false, "700", false, "700"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        defaults_->removeAll();
        // This field lives in the tracking state and not in the preferences, so removeAll() does
        // not reach it and the previous row's value would remain.
        TrackingDefaults::shared().updatedFromVersion.reset();
        BundleInfo::overrideMain(BundleInfo{"Halvane VPN", "", "8.1", row.build});
        // Without a value the key stays unset after removeAll(), which lets the registered default
        // answer.
        if (row.firstStart) defaults_->set(TrackingKeys::clientFirstStart, *row.firstStart);
        if (row.stored) defaults_->set(TrackingKeys::appVersion, *row.stored);
        EXPECT_EQ(AppUpdatedEvent::isAppUpdated(), row.updated);
        EXPECT_EQ(defaults_->string(TrackingKeys::appVersion), row.storedAfter);
        EXPECT_EQ(TrackingDefaults::shared().updatedFromVersion,
                  row.updated ? row.stored : std::optional<std::string>())
            << "the version updated from, only when it was an update";
        // The answer is given once per update: in the "new version" row the first call finds 700,
        // stores 801 and returns true, and the second finds 801 and returns false. A caller has to
        // keep the first result.
        EXPECT_FALSE(AppUpdatedEvent::isAppUpdated()) << "a second call right after";
    }
}

}  // namespace
}  // namespace hv::analytics::test
