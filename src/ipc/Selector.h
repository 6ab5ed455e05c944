#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace hv::ipc {

// The value kinds a message argument can have on the wire.
enum class ArgumentType : int {
    text = 0,
    optionalText = 1,  // a string or null
    data = 2,          // bytes, carried as base64 text
    boolean = 3,
    unsigned64 = 4,
};

// Which side implements a selector: the helper (HVHelperProtocol) or the application (HelperToolProtocol).
enum class Direction : int { toHelper = 0, toApplication = 1 };

struct SelectorInfo {
    std::string_view name;
    Direction direction;
    std::vector<ArgumentType> arguments;
    // The type of the single reply value; none for one-way messages.
    std::optional<ArgumentType> reply;
};

// Selector names as both programs match them, misspellings included.
namespace selector {
// HVHelperProtocol
inline constexpr std::string_view getVersionWithCompletion = "getVersionWithCompletion:";
inline constexpr std::string_view killAllVpnConnections = "killAllVpnConnections";
inline constexpr std::string_view startVpnWith = "startVpnWith:";
inline constexpr std::string_view stopVpn = "stopVpn";
inline constexpr std::string_view startMTUTestWithServerIp = "startMTUTestWithServerIp:";
inline constexpr std::string_view startMTUTestWithServerIpMaxMTUMinMTU =
    "startMTUTestWithServerIp:maxMTU:minMTU:";
inline constexpr std::string_view stopMTUTest = "stopMTUTest";
inline constexpr std::string_view setMTUWithWireguardMtuSize = "setMTUWithWireguard:mtuSize:";
inline constexpr std::string_view getMTU = "getMTU";
// The IKEv2 relay: charon's control socket is root's, so the helper drives it for the application.
inline constexpr std::string_view ikev2Probe = "ikev2ProbeWithCompletion:";
inline constexpr std::string_view ikev2Load = "ikev2LoadTunnel:withCompletion:";
inline constexpr std::string_view ikev2Initiate = "ikev2InitiateTunnel:timeout:withCompletion:";
inline constexpr std::string_view ikev2Terminate = "ikev2TerminateTunnel:timeout:withCompletion:";
inline constexpr std::string_view ikev2IsEstablished = "ikev2IsTunnelEstablished:withCompletion:";
inline constexpr std::string_view ikev2Watch = "ikev2WatchWithCompletion:";
// The kill switch: on (with the VPN servers it lets through, encodeKillSwitchServers) or off.
inline constexpr std::string_view setKillSwitch = "setKillSwitch:servers:withCompletion:";
// The tunnel the helper runs, so that an application started while it runs can follow it.
inline constexpr std::string_view getVpnStatusWithCompletion = "getVpnStatusWithCompletion:";
// What the helper's tunnel looks like, for the support report: what only root can read, without its keys.
inline constexpr std::string_view getVpnDescriptionWithCompletion = "getVpnDescriptionWithCompletion:";
// HelperToolProtocol
inline constexpr std::string_view logVerbose = "logVerbose:";
inline constexpr std::string_view logInfo = "logInfo:";
inline constexpr std::string_view logDebug = "logDebug:";
inline constexpr std::string_view logError = "logError:";
inline constexpr std::string_view vpnStarting = "vpnStarting";
inline constexpr std::string_view vpnStartedWithFailReason = "vpnStartedWithFailReason:";
inline constexpr std::string_view vpnStopping = "vpnStopping";
inline constexpr std::string_view vpnStopped = "vpnStopped";
inline constexpr std::string_view vpnTunnelDead = "vpnTunnelDead";
inline constexpr std::string_view vpnTunnelRevived = "vpnTunnelRevived";
inline constexpr std::string_view vpnTunnelKilled = "vpnTunnelKilled";
inline constexpr std::string_view setMTUResponseWithSucceded = "setMTUResponseWithSucceded:";
inline constexpr std::string_view getMTUResponseWithMtuSize = "getMTUResponseWithMtuSize:";
inline constexpr std::string_view mtuTestFinishedWithMtuSize = "mtuTestFinishedWithMtuSize:";
inline constexpr std::string_view ikev2TunnelDidChange = "ikev2Tunnel:didChangeUp:";
}  // namespace selector

// Every selector of both interfaces, in declaration order.
const std::vector<SelectorInfo>& allSelectors();
const SelectorInfo* findSelector(std::string_view name);

}  // namespace hv::ipc
