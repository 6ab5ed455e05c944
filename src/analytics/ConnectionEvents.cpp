/*
 * Defines the connection events and the facts they leave behind. Constructing an event already has
 * effects: after the base class has received the name, groups and custom property list, most
 * constructor bodies write times, causes or errors to the shared TrackingDefaults, and some raise
 * a persistent counter. Properties are computed from those facts at sending, so the writes must
 * come before track(). Build an event only when it is really to be reported, since a discarded one
 * would still change facts and counters.
 */
#include "analytics/ConnectionEvents.h"

#include "analytics/TrackingDefaults.h"
#include "analytics/TrackingKeys.h"

namespace hv::analytics {
namespace {

using Custom = CustomTrackingProperty;

// Adds the connection group to the three that the launch events use.
TrackingEvent::Groups connectionGroups() {
    const auto groups = TrackingGroups::shared();
    return {groups->trafficSource, groups->conversion, groups->subscription, groups->connection};
}

// Appends the two protocol properties after the event's own, and the group recomputes them in that
// order. For example, {error} becomes {error, vpnProtocolUsed, vpnProtocolSelected}, and an empty
// list becomes just the two protocols.
std::vector<CustomTrackingProperty> withProtocols(std::vector<CustomTrackingProperty> first) {
    first.push_back(Custom::vpnProtocolUsed);
    first.push_back(Custom::vpnProtocolSelected);
    return first;
}

// Shared by both probe events, so their reports carry the same properties.
std::vector<CustomTrackingProperty> probeProperties() {
    return {Custom::vpnProtocolUsed, Custom::vpnProtocolSelected, Custom::udpPingWorked,
            Custom::tcpPingWorked};
}

}  // namespace

ServerFullEvent::ServerFullEvent(ConnectionType type, ConnectionSource source)
    : TrackingEvent("Server full", connectionGroups(), withProtocols({})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionAttemptStartedTime = now();
    // A drop time left from an earlier connection must not carry over into this attempt.
    defaults.connectionDroppedTime.reset();
    defaults.connectionType = type;
    defaults.connectionSource = source;
}

ConnectionAttemptEvent::ConnectionAttemptEvent(ConnectionType type, ConnectionSource source,
                                               std::optional<StreamingPortalData> streamingPortalData)
    : TrackingEvent("Connection attempt", connectionGroups(), withProtocols({})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionAttemptStartedTime = now();
    defaults.connectionDroppedTime.reset();
    defaults.connectionType = type;
    defaults.connectionSource = source;
    // Overwritten even when the argument is none, so portal data from an earlier attempt does not
    // stick to this one.
    defaults.streamingPortalData = std::move(streamingPortalData);
    incrementCounter(TrackingKeys::connectionAttemptsTotal);
}

// Replaces the type, source and portal data, but leaves connectionAttemptStartedTime as the
// attempt set it and raises no counter.
ConnectionAttemptAbortedEvent::ConnectionAttemptAbortedEvent(
    ConnectionType type, ConnectionSource source, std::optional<StreamingPortalData> streamingPortalData)
    : TrackingEvent("Connection attempt aborted", connectionGroups(),
                    withProtocols({Custom::secondsToConnectionAborted})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionType = type;
    defaults.connectionSource = source;
    defaults.streamingPortalData = std::move(streamingPortalData);
    // The selection ends with the attempt; termination and failure clear it too, while a drop
    // keeps it.
    defaults.selectedWifiProtection.reset();
}

// Writes no facts and counts nothing, so the established time and the success counter stay as they
// were.
ConnectionAutomaticallyReestablishedEvent::ConnectionAutomaticallyReestablishedEvent()
    : TrackingEvent("Connection automatically reestablished", connectionGroups(),
                    withProtocols({Custom::secondsToConnectionAutomaticallyReestablished})) {}

ConnectionEstablishedEvent::ConnectionEstablishedEvent()
    : TrackingEvent("Connection established", connectionGroups(),
                    withProtocols({Custom::secondsToEstablishConnection, Custom::error})) {
    // Marks the start of the connection; the attempt's start time is left in place beside it.
    TrackingDefaults::shared().connectionEstablishedTime = now();
    incrementCounter(TrackingKeys::totalSuccesfullConnections);
}

// Records the end time and counts as neither success nor failure.
ConnectionTerminatedEvent::ConnectionTerminatedEvent()
    : TrackingEvent("Connection terminated", connectionGroups(),
                    withProtocols({Custom::secondsToConnectionTerminated})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionTerminatedTime = now();
    defaults.selectedWifiProtection.reset();
}

// Replaces both error texts even with empty ones, so those of an earlier failure do not remain.
// The advanced error data is not touched here.
ConnectionDroppedEvent::ConnectionDroppedEvent(std::string error, std::string errorDescription)
    : TrackingEvent("Connection dropped", connectionGroups(),
                    withProtocols({Custom::secondsToConnectionDropped, Custom::failReason})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionDroppedTime = now();
    defaults.connectionError = std::move(error);
    defaults.connectionErrorDescription = std::move(errorDescription);
    incrementCounter(TrackingKeys::totalUnsuccesfullConnections);
}

// Stores all three error texts before sending. It shares its counter with ConnectionDroppedEvent,
// so one failure followed later by one drop raises the total by two.
ConnectionFailedEvent::ConnectionFailedEvent(std::string error, std::string errorDescription,
                                             std::string advancedErrorData)
    : TrackingEvent("Connection failed", connectionGroups(),
                    withProtocols({Custom::secondsToFailConnection, Custom::error, Custom::errorData,
                                   Custom::advancedErrorData, Custom::failReason})) {
    auto& defaults = TrackingDefaults::shared();
    defaults.connectionError = std::move(error);
    defaults.connectionErrorDescription = std::move(errorDescription);
    defaults.connectionAdvancedErrorData = std::move(advancedErrorData);
    incrementCounter(TrackingKeys::totalUnsuccesfullConnections);
    defaults.selectedWifiProtection.reset();
}

ConnectionAttemptPreflightProtocolCheckEvent::ConnectionAttemptPreflightProtocolCheckEvent(bool udpWorked,
                                                                                           bool tcpWorked)
    : TrackingEvent("ConnectionAttempt PreflightProtocolCheck", connectionGroups(), probeProperties()) {
    // Both results are replaced together, as UDP first and TCP second. The other probe event
    // writes the same field, so the latest probe wins.
    TrackingDefaults::shared().vpnProtocolPingResults = {udpWorked, tcpWorked};
}

ConnectioncheckerProtocolCheckEvent::ConnectioncheckerProtocolCheckEvent(bool udpWorked, bool tcpWorked)
    : TrackingEvent("Connectionchecker ProtocolCheck", connectionGroups(), probeProperties()) {
    TrackingDefaults::shared().vpnProtocolPingResults = {udpWorked, tcpWorked};
}

}  // namespace hv::analytics
