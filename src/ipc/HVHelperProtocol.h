#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ipc/Message.h"

namespace hv::ipc {

class Ikev2RelayProtocol;

// What the helper offers the application. One method per selector of the same name.
class HVHelperProtocol {
  public:
    virtual ~HVHelperProtocol() = default;

    // getVersionWithCompletion: the reply is called once with the helper's version.
    virtual void getVersionWithCompletion(std::function<void(std::string version)> reply) = 0;
    virtual void killAllVpnConnections() = 0;
    // startVpnWith: the JSON bytes of the tunnel settings.
    virtual void startVpnWith(const std::string& settingsData) = 0;
    virtual void stopVpn() = 0;
    virtual void startMTUTestWithServerIp(const std::string& serverIp) = 0;
    virtual void startMTUTestWithServerIp(const std::string& serverIp, std::uint64_t maxMTU,
                                          std::uint64_t minMTU) = 0;
    virtual void stopMTUTest() = 0;
    virtual void setMTUWithWireguard(bool wireguard, std::uint64_t mtuSize) = 0;
    virtual void getMTU() = 0;
    // setKillSwitch:servers:withCompletion: `serversData` as encodeKillSwitchServers makes it; the reply is
    // called once, with none when the block is in place (or lifted) or with the failure's text.
    virtual void setKillSwitch(bool active, const std::string& serversData,
                               std::function<void(std::optional<std::string> error)> reply) = 0;
    // getVpnStatusWithCompletion: the reply is called once with the state of the helper's tunnel, by its
    // name ("disconnected", "connecting", "connected", "disconnecting", "dead", "revived").
    virtual void getVpnStatusWithCompletion(std::function<void(std::string status)> reply) {
        reply("disconnected");
    }
    // getVpnDescriptionWithCompletion: the reply is called once with the helper's tunnel as text: its state,
    // and while a device runs its interface, port, peers, handshake and traffic; never a key.
    virtual void getVpnDescriptionWithCompletion(std::function<void(std::string description)> reply) {
        reply("status: disconnected\n");
    }
    // Serves the IKEv2 relay's selectors; none: they are refused.
    virtual Ikev2RelayProtocol* ikev2Relay() { return nullptr; }
};

// Calls the method a decoded message names. `sendReply` delivers the reply of a request.
void dispatch(const Message& message, HVHelperProtocol& target, const std::function<void(Reply)>& sendReply);

}  // namespace hv::ipc
