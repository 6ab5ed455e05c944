#pragma once

#include <optional>
#include <string>

#include "analytics/TrackingEvent.h"
#include "analytics/TrackingPayload.h"

namespace hv::analytics {

// Connection events: traffic source, conversion, subscription and connection groups, and the selected and
// used protocol among their custom properties.

// "Server full": a full location was chosen. Starts an attempt like ConnectionAttemptEvent but does not
// count one.
class ServerFullEvent final : public TrackingEvent {
  public:
    ServerFullEvent(ConnectionType type, ConnectionSource source);
};

// "Connection attempt": starts the attempt clock, clears the dropped time, records how and from where, and
// counts the attempt in "connectionAttemptsTotal".
class ConnectionAttemptEvent final : public TrackingEvent {
  public:
    ConnectionAttemptEvent(ConnectionType type, ConnectionSource source,
                           std::optional<StreamingPortalData> streamingPortalData = std::nullopt);
};

// "Connection attempt aborted".
class ConnectionAttemptAbortedEvent final : public TrackingEvent {
  public:
    ConnectionAttemptAbortedEvent(ConnectionType type, ConnectionSource source,
                                  std::optional<StreamingPortalData> streamingPortalData = std::nullopt);
};

// "Connection automatically reestablished".
class ConnectionAutomaticallyReestablishedEvent final : public TrackingEvent {
  public:
    ConnectionAutomaticallyReestablishedEvent();
};

// "Connection established": counts in "totalSuccesfullConnections".
class ConnectionEstablishedEvent final : public TrackingEvent {
  public:
    ConnectionEstablishedEvent();
};

// "Connection terminated" by the user.
class ConnectionTerminatedEvent final : public TrackingEvent {
  public:
    ConnectionTerminatedEvent();
};

// "Connection dropped": counts in "totalUnsuccesfullConnections", also with empty texts.
class ConnectionDroppedEvent final : public TrackingEvent {
  public:
    ConnectionDroppedEvent(std::string error, std::string errorDescription);
};

// "Connection failed": counts in "totalUnsuccesfullConnections".
class ConnectionFailedEvent final : public TrackingEvent {
  public:
    ConnectionFailedEvent(std::string error, std::string errorDescription, std::string advancedErrorData);
};

// "ConnectionAttempt PreflightProtocolCheck": the probes before a connect.
class ConnectionAttemptPreflightProtocolCheckEvent final : public TrackingEvent {
  public:
    ConnectionAttemptPreflightProtocolCheckEvent(bool udpWorked, bool tcpWorked);
};

// "Connectionchecker ProtocolCheck": the connection tester's probes.
class ConnectioncheckerProtocolCheckEvent final : public TrackingEvent {
  public:
    ConnectioncheckerProtocolCheckEvent(bool udpWorked, bool tcpWorked);
};

}  // namespace hv::analytics
