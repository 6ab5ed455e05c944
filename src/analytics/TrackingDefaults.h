#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analytics/FeedbackItem.h"
#include "analytics/TrackingPayload.h"
#include "platform/Clock.h"

namespace hv::analytics {

// This run's latest tracking facts: written by events when they are created, read by the property groups
// when an event is sent. Never persisted. Used on the main thread only, like the events.
struct TrackingDefaults {
    struct PingResults {
        bool udpWorked = false;
        bool tcpWorked = false;
    };

    std::optional<std::string> updatedFromVersion;
    std::optional<UiMode> previousUiMode;
    std::optional<FeedbackItem> feedbackData;
    std::int64_t signupFailedAttempts = 0;
    std::optional<SignupFailReason> signupFailReason;
    std::optional<bool> tosAccepted;
    std::optional<WallTime> tosAcceptedTime;
    std::optional<bool> cookiePolicyAccepted;
    std::optional<WallTime> cookiePolicyAcceptedTime;
    std::optional<bool> privacyPolicyAccepted;
    std::optional<WallTime> privacyPolicyAcceptedTime;
    std::optional<WallTime> connectionAttemptStartedTime;
    std::optional<WallTime> connectionDroppedTime;
    std::optional<WallTime> connectionEstablishedTime;
    std::optional<WallTime> connectionTerminatedTime;
    std::optional<ObjectClickedSource> clickSource;
    std::optional<TrackingFeature> featureToggled;
    std::optional<SelectedProtection> selectedWifiProtection;
    std::optional<ConnectionType> connectionType;
    std::optional<ConnectionSource> connectionSource;
    std::optional<StreamingPortalData> streamingPortalData;
    std::optional<std::string> connectionError;
    std::optional<std::string> connectionErrorDescription;
    std::optional<std::string> connectionAdvancedErrorData;
    std::optional<std::string> serverFullCountry;
    std::optional<std::string> serverFullService;
    std::optional<std::string> serverFullIP;
    bool trackingConsent = true;
    PingResults vpnProtocolPingResults;

    // The process's record, created on first use. Tests reset it by assigning a fresh record.
    static TrackingDefaults& shared();
};

}  // namespace hv::analytics
