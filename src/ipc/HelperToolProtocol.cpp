/*
 * Carries the helper's reports across the connection in both roles: HelperToolProxy encodes each
 * call as a one-way message, and dispatch turns a decoded message back into the same call on the
 * receiving object. The two halves must agree on the selector and on the order and types of the
 * arguments. Optional texts pass through a pair of small converters, one for each direction.
 * dispatch calls its target directly on the caller's thread, so a slow method holds that thread
 * up.
 */
#include "ipc/HelperToolProtocol.h"

#include "ipc/Connection.h"

namespace hv::ipc {
namespace {

// Reverses argument() below: a string comes back as text, and anything else as none. An empty
// string stays a text and does not become none.
std::optional<std::string> optionalText(const Argument& argument) {
    if (const auto* text = std::get_if<std::string>(&argument)) return *text;
    return std::nullopt;
}

// Gives a missing text a place in the argument list, so the receiver can still read a[0]. For
// example, none becomes monostate and "1420" stays the string "1420".
Argument argument(const std::optional<std::string>& text) {
    if (text) return *text;
    return std::monostate{};
}

}  // namespace

void dispatch(const Message& message, HelperToolProtocol& target) {
    // decodeFrame has checked the selector and the argument types.
    const auto& s = message.selector;
    const auto& a = message.arguments;
    if (s == selector::logVerbose) {
        target.logVerbose(std::get<std::string>(a[0]));
    } else if (s == selector::logInfo) {
        target.logInfo(std::get<std::string>(a[0]));
    } else if (s == selector::logDebug) {
        target.logDebug(std::get<std::string>(a[0]));
    } else if (s == selector::logError) {
        target.logError(std::get<std::string>(a[0]));
    } else if (s == selector::vpnStarting) {
        target.vpnStarting();
    } else if (s == selector::vpnStartedWithFailReason) {
        // The reason may be none, so it goes through optionalText; std::get<std::string> would
        // throw on monostate.
        target.vpnStartedWithFailReason(optionalText(a[0]));
    } else if (s == selector::vpnStopping) {
        target.vpnStopping();
    } else if (s == selector::vpnStopped) {
        target.vpnStopped();
    } else if (s == selector::vpnTunnelDead) {
        target.vpnTunnelDead();
    } else if (s == selector::vpnTunnelRevived) {
        target.vpnTunnelRevived();
    } else if (s == selector::vpnTunnelKilled) {
        target.vpnTunnelKilled();
    } else if (s == selector::setMTUResponseWithSucceded) {
        target.setMTUResponseWithSucceded(std::get<bool>(a[0]));
    } else if (s == selector::getMTUResponseWithMtuSize) {
        target.getMTUResponseWithMtuSize(optionalText(a[0]));
    } else if (s == selector::mtuTestFinishedWithMtuSize) {
        target.mtuTestFinishedWithMtuSize(optionalText(a[0]));
    } else if (s == selector::ikev2TunnelDidChange) {
        // The name comes first and the up flag second, in the order the proxy sends them.
        target.ikev2TunnelDidChange(std::get<std::string>(a[0]), std::get<bool>(a[1]));
    }
}

HelperToolProxy::HelperToolProxy(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// The result of the connection's send is dropped, so a caller never learns that a report was not
// queued, whether the connection had closed or the payload was too large. The call does not wait
// for the peer to read.
void HelperToolProxy::send(std::string_view selector, std::vector<Argument> arguments) {
    connection_->send(encodeMessage(Message{std::string(selector), std::move(arguments), std::nullopt}));
}

void HelperToolProxy::logVerbose(const std::string& text) {
    send(selector::logVerbose, {text});
}
void HelperToolProxy::logInfo(const std::string& text) {
    send(selector::logInfo, {text});
}
void HelperToolProxy::logDebug(const std::string& text) {
    send(selector::logDebug, {text});
}
void HelperToolProxy::logError(const std::string& text) {
    send(selector::logError, {text});
}
void HelperToolProxy::vpnStarting() {
    send(selector::vpnStarting);
}
void HelperToolProxy::vpnStartedWithFailReason(const std::optional<std::string>& reason) {
    // No reason is sent as an explicit monostate, not as an empty argument list, because the
    // receiver reads a[0] without checking the size.
    send(selector::vpnStartedWithFailReason, {argument(reason)});
}
void HelperToolProxy::vpnStopping() {
    send(selector::vpnStopping);
}
void HelperToolProxy::vpnStopped() {
    send(selector::vpnStopped);
}
void HelperToolProxy::vpnTunnelDead() {
    send(selector::vpnTunnelDead);
}
void HelperToolProxy::vpnTunnelRevived() {
    send(selector::vpnTunnelRevived);
}
void HelperToolProxy::vpnTunnelKilled() {
    send(selector::vpnTunnelKilled);
}
void HelperToolProxy::setMTUResponseWithSucceded(bool succeeded) {
    send(selector::setMTUResponseWithSucceded, {succeeded});
}
void HelperToolProxy::getMTUResponseWithMtuSize(const std::optional<std::string>& mtuSize) {
    send(selector::getMTUResponseWithMtuSize, {argument(mtuSize)});
}
void HelperToolProxy::mtuTestFinishedWithMtuSize(const std::optional<std::string>& mtuSize) {
    send(selector::mtuTestFinishedWithMtuSize, {argument(mtuSize)});
}
void HelperToolProxy::ikev2TunnelDidChange(const std::string& name, bool up) {
    send(selector::ikev2TunnelDidChange, {name, up});
}

}  // namespace hv::ipc
