/*
 * Turns one decoded message into a call on the helper's object, choosing the method by comparing
 * selectors in turn. The IKEv2 selectors are split off first and go to the relay's own dispatch.
 * For a request, the method gets a callback that wraps its result in a Reply under the request's
 * id and hands it to sendReply. The other selectors send nothing back, and one that matches no
 * branch has no effect.
 */
#include "ipc/HVHelperProtocol.h"

#include "ipc/Ikev2Relay.h"

namespace hv::ipc {

void dispatch(const Message& message, HVHelperProtocol& target, const std::function<void(Reply)>& sendReply) {
    // decodeFrame has checked the selector and the argument types.
    const auto& s = message.selector;
    const auto& a = message.arguments;
    if (isIkev2Selector(s)) {
        // The relay pointer may be null here: the relay's dispatch then answers the request with a
        // refusal itself.
        dispatch(message, target.ikev2Relay(), sendReply);
    } else if (s == selector::getVersionWithCompletion) {
        const std::uint64_t id = message.requestId.value_or(0);
        // The callback holds its own copies of sendReply and id, so the target may keep it and
        // answer after this function has returned.
        target.getVersionWithCompletion([sendReply, id](std::string version) {
            sendReply(Reply{id, {std::move(version)}});
        });
    } else if (s == selector::getVpnStatusWithCompletion) {
        const std::uint64_t id = message.requestId.value_or(0);
        target.getVpnStatusWithCompletion([sendReply, id](std::string status) {
            sendReply(Reply{id, {std::move(status)}});
        });
    } else if (s == selector::getVpnDescriptionWithCompletion) {
        const std::uint64_t id = message.requestId.value_or(0);
        target.getVpnDescriptionWithCompletion([sendReply, id](std::string description) {
            sendReply(Reply{id, {std::move(description)}});
        });
    } else if (s == selector::killAllVpnConnections) {
        target.killAllVpnConnections();
    } else if (s == selector::startVpnWith) {
        target.startVpnWith(std::get<std::string>(a[0]));
    } else if (s == selector::stopVpn) {
        target.stopVpn();
    } else if (s == selector::startMTUTestWithServerIp) {
        target.startMTUTestWithServerIp(std::get<std::string>(a[0]));
    } else if (s == selector::startMTUTestWithServerIpMaxMTUMinMTU) {
        target.startMTUTestWithServerIp(std::get<std::string>(a[0]), std::get<std::uint64_t>(a[1]),
                                        std::get<std::uint64_t>(a[2]));
    } else if (s == selector::stopMTUTest) {
        target.stopMTUTest();
    } else if (s == selector::setMTUWithWireguardMtuSize) {
        target.setMTUWithWireguard(std::get<bool>(a[0]), std::get<std::uint64_t>(a[1]));
    } else if (s == selector::getMTU) {
        target.getMTU();
    } else if (s == selector::setKillSwitch) {
        const std::uint64_t id = message.requestId.value_or(0);
        target.setKillSwitch(
            std::get<bool>(a[0]), std::get<std::string>(a[1]),
            [sendReply, id](std::optional<std::string> error) {
                // Success travels as monostate, so a reply always carries one argument, whether or
                // not there is an error.
                sendReply(Reply{id, {error ? Argument(std::move(*error)) : Argument(std::monostate{})}});
            });
    }
}

}  // namespace hv::ipc
