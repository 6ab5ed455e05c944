#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/model/ConsumerConfiguration.h"
#include "api/model/Server.h"
#include "connection/ConnectionCheckerTypes.h"
#include "connection/VpnProtocolPing.h"
#include "platform/http/Reachability.h"

namespace hv::connection {

// The connection tester of the settings window: reachability, then the captive-portal endpoints, then the
// API and its candidate servers, then IKEv2 and OpenVPN probes of up to three servers. Each check reports
// its start and end to the observer; the first failure ends the run. Main queue only; create it with
// std::make_shared (it observes its probes).
class ConnectionChecker final : public VpnProtocolPingObserver,
                                public std::enable_shared_from_this<ConnectionChecker> {
  public:
    struct PingResults {
        bool udpWorked = false;
        bool tcpWorked = false;
    };

    static constexpr double probeTimeout = 3.1;
    static constexpr std::size_t maxProbedServers = 3;
    // The host whose reachability counts as "the network is up"; nothing is sent to it.
    static constexpr const char* reachabilityHost = "https://www.google.com";

    explicit ConnectionChecker(std::shared_ptr<const Reachability> reachability = Reachability::system());

    void setObserver(std::weak_ptr<ConnectionCheckerObserver> observer) { observer_ = std::move(observer); }
    void setApiDelegate(std::weak_ptr<ConnectionCheckerApiDelegate> delegate) {
        apiDelegate_ = std::move(delegate);
    }

    const api::ServerList& candidateServers() const { return candidateServers_; }
    void setCandidateServers(api::ServerList servers) { candidateServers_ = std::move(servers); }
    const std::vector<std::shared_ptr<VpnProtocolPing>>& pings() const { return pings_; }
    PingResults pingResults() const { return pingResults_; }

    // Starts a run.
    void checkReachability();
    void checkInternet(std::vector<api::ConnectionCheckEndpoint> endpoints);
    void checkPorts();
    void onCheckComplete(ConnectionCheckerStep step, ConnectionCheckerResult result);

    void pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) override;

  private:
    void checkApi();

    std::weak_ptr<ConnectionCheckerObserver> observer_;
    std::weak_ptr<ConnectionCheckerApiDelegate> apiDelegate_;
    std::shared_ptr<const Reachability> reachabilityTest_;
    api::ServerList candidateServers_;
    std::vector<std::shared_ptr<VpnProtocolPing>> pings_;
    PingResults pingResults_;
};

// True for "scheme://host..." without blanks or control characters.
bool isValidUrl(const std::string& text);

}  // namespace hv::connection
