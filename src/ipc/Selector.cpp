/*
 * Holds the one table that says which side implements each selector, what argument types it takes
 * and whether it is answered, and looks entries up by name. The message encoder and decoder both
 * take their types from it, so the two programs need matching entries: if a signature differs
 * between them, the receiver can refuse the call.
 */
#include "ipc/Selector.h"

namespace hv::ipc {

const std::vector<SelectorInfo>& allSelectors() {
    using T = ArgumentType;
    constexpr auto helper = Direction::toHelper;
    constexpr auto app = Direction::toApplication;
    // Built on the first call and kept until the program ends. An entry gives the name, the
    // implementing side, the argument types and the reply type. A completion in the name is the
    // reply, not an argument: ikev2InitiateTunnel:timeout:withCompletion: has three colons but
    // lists two arguments, text and unsigned64, with optionalText as its answer.
    static const std::vector<SelectorInfo> selectors = {
        {selector::getVersionWithCompletion, helper, {}, T::text},
        {selector::killAllVpnConnections, helper, {}, std::nullopt},
        {selector::startVpnWith, helper, {T::data}, std::nullopt},
        {selector::stopVpn, helper, {}, std::nullopt},
        {selector::startMTUTestWithServerIp, helper, {T::text}, std::nullopt},
        {selector::startMTUTestWithServerIpMaxMTUMinMTU,
         helper,
         {T::text, T::unsigned64, T::unsigned64},
         std::nullopt},
        {selector::stopMTUTest, helper, {}, std::nullopt},
        {selector::setMTUWithWireguardMtuSize, helper, {T::boolean, T::unsigned64}, std::nullopt},
        {selector::getMTU, helper, {}, std::nullopt},
        {selector::ikev2Probe, helper, {}, T::optionalText},
        {selector::ikev2Load, helper, {T::data}, T::optionalText},
        {selector::ikev2Initiate, helper, {T::text, T::unsigned64}, T::optionalText},
        {selector::ikev2Terminate, helper, {T::text, T::unsigned64}, T::optionalText},
        {selector::ikev2IsEstablished, helper, {T::text}, T::boolean},
        {selector::ikev2Watch, helper, {}, T::optionalText},
        {selector::setKillSwitch, helper, {T::boolean, T::data}, T::optionalText},
        {selector::getVpnStatusWithCompletion, helper, {}, T::text},
        {selector::getVpnDescriptionWithCompletion, helper, {}, T::text},
        {selector::logVerbose, app, {T::text}, std::nullopt},
        {selector::logInfo, app, {T::text}, std::nullopt},
        {selector::logDebug, app, {T::text}, std::nullopt},
        {selector::logError, app, {T::text}, std::nullopt},
        {selector::vpnStarting, app, {}, std::nullopt},
        {selector::vpnStartedWithFailReason, app, {T::optionalText}, std::nullopt},
        {selector::vpnStopping, app, {}, std::nullopt},
        {selector::vpnStopped, app, {}, std::nullopt},
        {selector::vpnTunnelDead, app, {}, std::nullopt},
        {selector::vpnTunnelRevived, app, {}, std::nullopt},
        {selector::vpnTunnelKilled, app, {}, std::nullopt},
        {selector::setMTUResponseWithSucceded, app, {T::boolean}, std::nullopt},
        {selector::getMTUResponseWithMtuSize, app, {T::optionalText}, std::nullopt},
        {selector::mtuTestFinishedWithMtuSize, app, {T::optionalText}, std::nullopt},
        {selector::ikev2TunnelDidChange, app, {T::text, T::boolean}, std::nullopt},
    };
    return selectors;
}

// Compares whole names, so startMTUTestWithServerIp: does not match its longer form with maxMTU
// and minMTU. The pointer leads into the static table and stays valid; null means there is no such
// selector.
const SelectorInfo* findSelector(std::string_view name) {
    for (const auto& info : allSelectors()) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace hv::ipc
