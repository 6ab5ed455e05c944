/*
 * Brings a WireGuard tunnel up and down through a chain of callbacks. connect() makes a key pair
 * and sends the public half to the server, handleReply() checks the answer and hands the delegate
 * encoded tunnel settings, and the helper's reports then move the status through setVpnStatus(). A
 * start or stop completion waits in a member until a report, an error or a later request takes it
 * out. The attempt number ties a reply to its connect, and stopping_ mutes late reports between
 * disconnect() and vpnStopped().
 */
#include "vpncore/VpnManagerWireguard.h"

#include <arpa/inet.h>

#include "ipc/VPNSettings.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/MainQueue.h"
#include "platform/http/CurlCommand.h"
#include "platform/secret/SecretStore.h"
#include "vpncore/AddKeyRequest.h"
#include "vpncore/VPNServerNone.h"
#include "vpncore/WGServerResponse.h"

#define WG_LOG(level, text) HV_LOG(level, ::hv::obfuscateSensitiveData(text))

namespace hv::vpncore {
namespace {

using log::LogLevel;

std::string bodyText(const std::string& body) {
    if (isValidUtf8(body)) return body;
    return std::to_string(body.size()) + " bytes";
}

std::string keyBytes(const WireguardKey& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

// "10.8.0.2" or "10.8.0.2/32": the address the helper gives the tunnel interface.
bool isTunnelAddress(const std::string& text) {
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    if (slash == std::string::npos) return true;
    const std::string prefix = text.substr(slash + 1);
    if (prefix.empty() || prefix.size() > 2) return false;
    for (const char c : prefix) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoi(prefix) <= 32;
}

bool isSuccessStatus(int status) {
    return status >= 200 && status < 300;
}

}  // namespace

VpnManagerWireguard::VpnManagerWireguard(std::shared_ptr<HttpSession> session)
    : VpnManagerWireguard(
          [session = std::move(session)](HttpRequest request, HttpSession::Completion completion) {
              session->send(std::move(request), std::move(completion));
          }) {}

// connectingToServer_ starts as a VPNServerNone, and connect() swaps a null server for one too,
// because report(), disconnect() and vpnStarted() dereference it without a check.
VpnManagerWireguard::VpnManagerWireguard(SendRequest send)
    : send_(std::move(send)), connectingToServer_(std::make_shared<VPNServerNone>()) {}

VpnManagerWireguard::~VpnManagerWireguard() {
    *alive_ = false;
}

void VpnManagerWireguard::setVpnStatus(VpnConnectionStatus status) {
    if (status == vpnStatus_) return;
    vpnStatus_ = status;
    if (status == VpnConnectionStatus::disconnected) {
        connectedServer_.reset();
        connectedDate_.reset();
        isDead_ = false;
    } else if (status == VpnConnectionStatus::connected) {
        // Connecting, disconnecting and dead leave connectedServer_ as it was.
        connectedServer_ = connectingToServer_;
    }
    // The delegate is told last, so it reads the updated status and server if it asks from inside
    // the call.
    if (delegate_) delegate_->didChangeStatus(status);
}

void VpnManagerWireguard::takeStartCompletion(StartCompletion completion) {
    // The earlier request's caller still waits for an answer: it gets one.
    if (auto replaced = std::exchange(startCompletionHandler_, std::move(completion))) {
        // connect() calls this before it replaces connectingToServer_, so the id is that of the
        // replaced request's server.
        const auto serverId = connectingToServer_ ? std::optional(connectingToServer_->id()) : std::nullopt;
        replaced(false, ConnectionError(ErrorKind::generic, VPNProtocol::wireguard, serverId,
                                        "Replaced by a later connect request."));
    }
}

// With two disconnects before one vpnStopped(), the first caller gets this error and the second
// gets nullopt from the report.
void VpnManagerWireguard::takeStopCompletion(StopCompletion completion) {
    if (auto replaced = std::exchange(stopCompletionHandler_, std::move(completion))) {
        replaced(ConnectionError(ErrorKind::generic, VPNProtocol::wireguard, std::nullopt,
                                 "Replaced by a later disconnect request."));
    }
}

void VpnManagerWireguard::report(ErrorKind kind, std::string details) {
    ConnectionError error(kind, VPNProtocol::wireguard, connectingToServer_->id(), std::move(details));
    // The handler leaves the member before it runs, so a connect made from inside it can store its
    // own.
    if (auto completion = std::exchange(startCompletionHandler_, nullptr)) {
        completion(false, std::move(error));
        return;
    }
    WG_LOG(LogLevel::debug, "VpnManagerWireguard: " + error.errorMessage() + " " + error.details());
}

void VpnManagerWireguard::connect(std::shared_ptr<const VPNServer> server, std::optional<std::string>,
                                  std::optional<std::string>, std::optional<ApiAuth> auth,
                                  StartCompletion completion) {
    HV_LOG_TRACE(LogLevel::verbose);
    isDead_ = false;
    if (!server) server = std::make_shared<VPNServerNone>();
    // Refused before the attempt number moves, so a connect already in progress keeps its server,
    // its handler and its reply.
    if (!auth) {
        if (completion) {
            completion(false,
                       ConnectionError(ErrorKind::noApiToken, VPNProtocol::wireguard, server->id(), ""));
        }
        return;
    }
    apiAuth_ = *auth;
    const std::uint64_t attempt = ++attempt_;
    takeStartCompletion(std::move(completion));
    connectingToServer_ = std::move(server);
    const VPNServer& target = *connectingToServer_;
    const std::uint64_t port = AddKeyRequest::port(target);

    // handleReply() reads these keys again to build the settings. A later connect overwrites them
    // but also raises attempt_, so the earlier reply is dropped instead of being paired with the
    // wrong private key.
    keys_ = WireguardKeyPair::generate();
    if (!keys_) {
        report(ErrorKind::keyGenerationFailed, "");
        return;
    }
    const auto url = AddKeyRequest::url(target.dnsName(), port);
    if (!url) {
        report(ErrorKind::addKeyResponseError, target.dnsName());
        return;
    }
    const std::string publicKey = keyToBase64(keys_->publicKey);
    WG_LOG(LogLevel::info, "Registering pubkey with server...");
    WG_LOG(LogLevel::verbose, "server: " + *url + " - pubkey: [\"pubkey\": \"" + publicKey + "\"]");
    // Tested before sending, so no key is registered for a server without a network configuration.
    if (!target.vpnConfiguration()) {
        report(ErrorKind::noNetworkConfigurationError,
               target.apiName() + " " + std::string(rawValue(target.vpnType())));
        return;
    }
    HttpRequest request = AddKeyRequest::make(*url, publicKey, apiAuth_);
    WG_LOG(LogLevel::verbose, curlCommandLine(request));
    std::weak_ptr<bool> alive = alive_;
    send_(std::move(request), [this, alive, attempt, port](HttpResponse response) {
        // The weak pointer expires with the manager's alive_ member, so a reply that arrives after
        // destruction returns before it uses this.
        if (alive.expired()) return;
        handleReply(attempt, port, response);
    });
}

void VpnManagerWireguard::handleReply(std::uint64_t attempt, std::uint64_t port,
                                      const HttpResponse& response) {
    // This comes before the error checks: a stale failure would otherwise reach the newer
    // request's completion through report().
    if (attempt != attempt_) {
        WG_LOG(LogLevel::debug, "VpnManagerWireguard: dropped the reply of an ended connect");
        return;
    }
    if (response.error) {
        report(ErrorKind::addKeyFailed, response.error->message);
        return;
    }
    const std::string statusText =
        "StatusCode: " + (response.status > 0 ? "Optional(" + std::to_string(response.status) + ")" : "nil");
    if (response.body.empty()) {
        report(ErrorKind::addKeyResponseError, statusText);
        return;
    }
    // Only a successful answer registers the key; an error page that happens to parse does not.
    if (!isSuccessStatus(response.status)) {
        report(ErrorKind::addKeyResponseError, statusText);
        return;
    }
    const std::string body = bodyText(response.body);
    const std::string publicKey = keyToBase64(keys_->publicKey);
    const auto reply = decodeWGServerResponse(response.body);
    if (!reply) {
        report(ErrorKind::addKeyResponseParseError, "Response: " + body + " ourKey: " + publicKey);
        return;
    }
    WG_LOG(LogLevel::debug, "server response: " + body);
    const auto serverKey = keyFromBase64(reply->serverKey);
    if (!serverKey || !isTunnelAddress(reply->peerIp)) {
        // A tunnel with a bad server key or address cannot come up; the helper is not asked to try.
        report(ErrorKind::addKeyResponseParseError, "Response: " + body + " ourKey: " + publicKey);
        return;
    }

    const VPNServer& server = *connectingToServer_;
    ipc::VPNSettings settings;
    // keyToHex() gives none only for a length other than 32 bytes, which a WireguardKey cannot
    // have, so the fallback text does not arise here.
    settings.serverKey = keyToHex(keyBytes(*serverKey)).value_or("Failed");
    settings.privateKey = keyToHex(keyBytes(keys_->privateKey)).value_or("Failed");
    // Address and port follow from the server the connect was given, and the DNS servers below
    // from its configuration; the reply's server_ip, server_port and dns_servers are not used.
    settings.serverIp = server.ip();
    settings.serverPort = port;
    // A missing, zero or negative MTU leaves the field at its default; a negative one would turn
    // into a huge unsigned value.
    if (const auto mtu = server.mtu(); mtu && *mtu > 0) settings.mtu = static_cast<std::uint64_t>(*mtu);
    settings.peerIp = reply->peerIp;
    if (const auto configuration = server.vpnConfiguration())
        settings.dnsServers = configuration->dnsServers();
    settings.prefix = "0.0.0.0";
    settings.subnet = 0;
    // Checked as the helper will check it, so a record it would refuse is never sent.
    if (const auto invalid = ipc::validate(settings)) {
        WG_LOG(LogLevel::debug, "VpnManagerWireguard: tunnel settings refused: " + invalid->reason);
        report(ErrorKind::addKeyResponseParseError, body);
        return;
    }
    // The start completion stays stored: vpnStarted() answers it when the outcome is known.
    if (delegate_) delegate_->startVpn(ipc::encodeVPNSettings(settings));
}

void VpnManagerWireguard::disconnect(StopCompletion completion) {
    HV_LOG_TRACE(LogLevel::verbose);
    // The stop wins over the connect in progress: a registration still in flight starts nothing, and the
    // request learns now that it ended.
    ++attempt_;
    if (auto start = std::exchange(startCompletionHandler_, nullptr)) {
        start(false, ConnectionError(ErrorKind::generic, VPNProtocol::wireguard, connectingToServer_->id(),
                                     "Stopped by a disconnect request."));
    }
    // Set before stopVpn(), so a starting or started report that arrives during that call is
    // already ignored.
    stopping_ = true;
    if (delegate_) delegate_->stopVpn();
    takeStopCompletion(std::move(completion));
}

bool VpnManagerWireguard::ignoredWhileStopping(const char* report) const {
    if (!stopping_) return false;
    // The helper sent it before it took the stop up: the tunnel it speaks of is on its way down.
    WG_LOG(LogLevel::debug, std::string("VpnManagerWireguard: ") + report + " of a tunnel being stopped");
    return true;
}

void VpnManagerWireguard::vpnStarting() {
    if (ignoredWhileStopping("vpnStarting")) return;
    setVpnStatus(VpnConnectionStatus::connecting);
}

void VpnManagerWireguard::vpnStarted(const std::optional<std::string>& failReason) {
    // A failure passes even during a stop, since it agrees with the tunnel being down.
    if (!failReason && ignoredWhileStopping("vpnStarted")) return;
    // Set ahead of setVpnStatus(), so the delegate can read the date when it hears connected.
    connectedDate_ = MainQueue::shared().clock().now();
    auto completion = std::exchange(startCompletionHandler_, nullptr);
    if (failReason) {
        if (completion) {
            completion(false, ConnectionError(ErrorKind::tunnelStartFailed, VPNProtocol::wireguard,
                                              connectingToServer_->id(), *failReason));
        }
        setVpnStatus(VpnConnectionStatus::disconnected);
    } else {
        // The caller hears the result before the status moves: vpnStatus() read inside the
        // completion still gives the earlier one.
        if (completion) completion(true, std::nullopt);
        setVpnStatus(VpnConnectionStatus::connected);
    }
}

void VpnManagerWireguard::followRunningTunnel(VpnConnectionStatus status) {
    // The date is when the tunnel was taken on, not when it came up; for connecting, vpnStarted()
    // sets it later.
    if (status != VpnConnectionStatus::connecting) connectedDate_ = MainQueue::shared().clock().now();
    isDead_ = status == VpnConnectionStatus::dead;
    // For connected this copies connectingToServer_, which is still the initial VPNServerNone when
    // no connect has run.
    setVpnStatus(status);
}

void VpnManagerWireguard::vpnStopping() {
    setVpnStatus(VpnConnectionStatus::disconnecting);
}

void VpnManagerWireguard::vpnStopped() {
    // Cleared before the callbacks below, so a tunnel started from them has its reports heard.
    stopping_ = false;
    // The report answers the stops asked so far. A disconnect the status change leads to (a connect that
    // stops this tunnel first) sends a stop of its own and waits for its answer: completed by this report,
    // it would move on while the helper still owes that answer, and the core could switch managers with
    // this one left stopping, deaf to its next tunnel's reports.
    auto completion = std::exchange(stopCompletionHandler_, nullptr);
    setVpnStatus(VpnConnectionStatus::disconnected);
    if (completion) completion(std::nullopt);
}

void VpnManagerWireguard::vpnTunnelDead() {
    if (ignoredWhileStopping("vpnTunnelDead")) return;
    isDead_ = true;
    setVpnStatus(VpnConnectionStatus::dead);
}

void VpnManagerWireguard::vpnTunnelRevived() {
    if (ignoredWhileStopping("vpnTunnelRevived")) return;
    isDead_ = false;
    // connectedDate_ is left alone, so time spent dead counts as part of the same connection.
    setVpnStatus(VpnConnectionStatus::connected);
}

}  // namespace hv::vpncore
