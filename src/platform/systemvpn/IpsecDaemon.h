#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace hv {

// One IKEv2 client tunnel as the IPsec daemon runs it: certificate-authenticated server, EAP user.
struct Ikev2Tunnel {
    std::string name;  // of the connection and its child in the daemon
    std::string serverAddress;
    std::string remoteIdentifier;
    std::string localIdentifier;
    std::string eapIdentity;
    std::string eapSecret;  // held in memory only, handed to the daemon, never written
    std::string ikeProposal;
    std::string espProposal;
    int dpdDelaySeconds = 0;
    // The profile's switches, enforced where the tunnel runs: all traffic but the server's through the tunnel
    // while it is up, except the local networks when they are excluded; the tunnel device's MTU.
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;
    std::optional<int> mtu;
};

// The IPsec daemon that runs IKEv2 tunnels. Every call blocks and may run on any thread; the calls of one
// tunnel are made in order. Errors are texts for the log.
class IpsecDaemon {
  public:
    // The name of an IKE SA that came up (its child SA installed) or went down.
    using EventHandler = std::function<void(const std::string& name, bool up)>;

    virtual ~IpsecDaemon() = default;

    // Whether the daemon answers at all.
    virtual std::optional<std::string> probe() = 0;
    // Loads (or replaces) the tunnel's connection, its trust anchors and the EAP secret.
    virtual std::optional<std::string> load(const Ikev2Tunnel& tunnel) = 0;
    // Brings the tunnel up; returns once it is up or has failed.
    virtual std::optional<std::string> initiate(const std::string& name, Duration timeout) = 0;
    // Takes the tunnel down (if up) and forgets its connection and secret.
    virtual std::optional<std::string> terminate(const std::string& name, Duration timeout) = 0;
    // Whether an IKE SA of that name is established.
    virtual bool isEstablished(const std::string& name) = 0;
    // Delivers every up/down change on a thread of the daemon's own until stopWatching().
    virtual std::optional<std::string> watch(EventHandler handler) = 0;
    virtual void stopWatching() = 0;
};

}  // namespace hv
