/*
 * Runs a chain of connection checks in which each step ends in onCheckComplete(), which tells the
 * observer and then either starts the next step or ends the run. Captive-portal endpoints are
 * tried one after another, with checkInternet() handing the rest of its list to itself. The API
 * step stores the candidate servers that the port step then probes. Those probes are sent together
 * and wait in pings_ until pingDidFinish() has emptied it. API callbacks hold the checker weakly,
 * so a run stops quietly once the checker is gone.
 */
#include "connection/ConnectionChecker.h"

#include <algorithm>
#include <cctype>

#include "analytics/ConnectionEvents.h"
#include "connection/Ikev2Ping.h"
#include "connection/OpenVpnTcpPing.h"
#include "log/Log.h"
#include "platform/secret/SecretStore.h"

namespace hv::connection {

bool isValidUrl(const std::string& text) {
    const auto scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 0; i < scheme; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    const auto hostEnd = text.find_first_of("/?#", scheme + 3);
    // Without a path hostEnd is npos and the host runs to the end of the text, so the second test
    // is what catches a text that stops right after "://".
    if (hostEnd == scheme + 3 || scheme + 3 >= text.size()) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

ConnectionChecker::ConnectionChecker(std::shared_ptr<const Reachability> reachability)
    : reachabilityTest_(std::move(reachability)) {}

void ConnectionChecker::checkReachability() {
    if (const auto observer = observer_.lock()) observer->onCheckStart(ConnectionCheckerStep::reachability);
    // A missing reachability test counts as unreachable.
    if (reachabilityTest_ && reachabilityTest_->isReachable(reachabilityHost)) {
        onCheckComplete(ConnectionCheckerStep::reachability, ConnectionCheckerResult::success);
        return;
    }
    HV_LOG_ERROR("Connection checker: no internet reachability");
    onCheckComplete(ConnectionCheckerStep::reachability, ConnectionCheckerResult::noReachability);
}

// Takes the list by value and removes one endpoint per call, so the recursion ends. The observer
// hears a start for each endpoint tried but one completion for the step: three endpoints of which
// the last succeeds give three starts and one completion.
void ConnectionChecker::checkInternet(std::vector<api::ConnectionCheckEndpoint> endpoints) {
    if (const auto observer = observer_.lock()) observer->onCheckStart(ConnectionCheckerStep::internet);
    if (endpoints.empty()) {
        onCheckComplete(ConnectionCheckerStep::internet, ConnectionCheckerResult::captiveCheckError);
        return;
    }
    const api::ConnectionCheckEndpoint endpoint = endpoints.front();
    endpoints.erase(endpoints.begin());
    if (!isValidUrl(endpoint.url)) {
        if (!endpoints.empty()) {
            checkInternet(std::move(endpoints));
        } else {
            onCheckComplete(ConnectionCheckerStep::internet, ConnectionCheckerResult::captiveCheckError);
        }
        return;
    }
    const auto delegate = apiDelegate_.lock();
    if (!delegate) return;
    // The endpoint is copied into the closure, not moved, because its url is an argument of the
    // same call. The rest of the list is moved out again inside, so the completion must run only
    // once.
    delegate->checkCaptivePortal(
        endpoint.url, [weak = weak_from_this(), endpoint, rest = std::move(endpoints)](
                          int statusCode, std::optional<std::string> body) mutable {
            const auto self = weak.lock();
            if (!self) return;
            // No HTTP answer at all ends the step at once; the remaining endpoints are not tried.
            if (statusCode == 0) {
                HV_LOG_ERROR("Connection checker: no internet on wifi or ethernet");
                self->onCheckComplete(ConnectionCheckerStep::internet,
                                      ConnectionCheckerResult::noInternetOnWifiOrEthernet);
                return;
            }
            // A missing or undecodable body stays a check error, while a readable body without the
            // expected text, such as a login page, means a captive portal. Apart from 0, the
            // status code is not considered.
            auto result = ConnectionCheckerResult::captiveCheckError;
            if (body && isValidUtf8(*body)) {
                result = body->find(endpoint.expectedResponse) != std::string::npos
                             ? ConnectionCheckerResult::success
                             : ConnectionCheckerResult::noInternetCaptivePortal;
            }
            // Only the last endpoint's failure is reported; an earlier one just moves on to the
            // next.
            if (result != ConnectionCheckerResult::success && !rest.empty()) {
                self->checkInternet(std::move(rest));
                return;
            }
            self->onCheckComplete(ConnectionCheckerStep::internet, result);
        });
}

void ConnectionChecker::checkApi() {
    if (const auto observer = observer_.lock()) observer->onCheckStart(ConnectionCheckerStep::api);
    const auto delegate = apiDelegate_.lock();
    if (!delegate) return;
    delegate->checkApi([weak = weak_from_this()](ConnectionCheckerResult result) {
        const auto self = weak.lock();
        if (!self) return;
        const auto delegate = self->apiDelegate_.lock();
        if (!delegate) return;
        // The API's answer waits for the candidate servers, also when it is a failure.
        delegate->fetchCandidateServers([weak, result](api::ServerList servers) {
            const auto self = weak.lock();
            if (!self) return;
            // Stored before the step completes, because onCheckComplete() looks at this list to
            // decide whether the port step runs.
            self->candidateServers_ = std::move(servers);
            self->onCheckComplete(ConnectionCheckerStep::api, result);
        });
    });
}

void ConnectionChecker::checkPorts() {
    if (const auto observer = observer_.lock()) observer->onCheckStart(ConnectionCheckerStep::port);
    if (candidateServers_.empty()) {
        onCheckComplete(ConnectionCheckerStep::port, ConnectionCheckerResult::portCheckError);
        return;
    }
    pingResults_ = {};
    struct Send {
        std::shared_ptr<VpnProtocolPing> ping;
        std::string ip;
        std::uint16_t port;
    };
    // Every probe joins the list before the first is sent, so a send that fails at once cannot empty the
    // list and end the step while other probes are still to come.
    std::vector<Send> sends;
    // Throws std::bad_weak_ptr unless a shared_ptr owns the checker.
    const auto self = shared_from_this();
    const std::size_t count = std::min(candidateServers_.size(), maxProbedServers);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& server = candidateServers_[i];
        // A null entry still uses up one of the three places: from null, A, B, C only A and B are
        // probed.
        if (!server) continue;
        if (const auto port = openVpnTcpProbePort(*server)) {
            auto tcp = std::make_shared<OpenVpnTcpPing>();
            tcp->setObserver(self);
            sends.push_back({tcp, server->ip, *port});
        }
        auto ikev2 = std::make_shared<Ikev2Ping>();
        ikev2->setObserver(self);
        sends.push_back({ikev2, server->ip, Ikev2Ping::defaultPort});
    }
    for (const auto& send : sends) pings_.push_back(send.ping);
    for (const auto& send : sends) send.ping->send(send.ip, send.port, probeTimeout);
}

void ConnectionChecker::pingDidFinish(VpnProtocolPing& ping, std::optional<double> result) {
    // A report that comes after the list has emptied must not end the step a second time.
    if (pings_.empty()) return;
    // The observer called further down may drop the last owner of the checker.
    const auto keepAlive = shared_from_this();
    std::erase_if(pings_, [&](const auto& entry) { return *entry == ping; });
    if (result) {
        const bool tcp = ping.vpnProtocol() == api::APIProtocol::openvpn_tcp;
        (tcp ? pingResults_.tcpWorked : pingResults_.udpWorked) = true;
        // One answer settles its protocol, so the other probes of that protocol are stopped and
        // dropped. With three servers and six probes, the first IKEv2 answer leaves just the
        // OpenVPN ones still listed.
        std::erase_if(pings_, [&](const auto& other) {
            if (other->vpnProtocol() != ping.vpnProtocol()) return false;
            other->stop();
            return true;
        });
    }
    if (!pings_.empty()) return;
    const auto text = [](bool value) { return value ? "true" : "false"; };
    HV_LOG_DEBUG(std::string("(") + text(pingResults_.udpWorked) + ", " + text(pingResults_.tcpWorked) + ")");
    analytics::ConnectioncheckerProtocolCheckEvent(pingResults_.udpWorked, pingResults_.tcpWorked).track();
    // IKEv2 alone decides the step: if only TCP worked, the result is still portCheckError, though
    // the event above records both.
    onCheckComplete(ConnectionCheckerStep::port, pingResults_.udpWorked
                                                     ? ConnectionCheckerResult::success
                                                     : ConnectionCheckerResult::portCheckError);
}

void ConnectionChecker::onCheckComplete(ConnectionCheckerStep step, ConnectionCheckerResult result) {
    HV_LOG_DEBUG(std::string(caseName(step)) + " " + std::string(rawValue(result)));
    const auto observer = observer_.lock();
    if (observer) observer->onCheckComplete(step, result);
    const bool success = result == ConnectionCheckerResult::success;
    if (step == ConnectionCheckerStep::reachability && success) {
        std::optional<std::vector<api::ConnectionCheckEndpoint>> endpoints;
        if (const auto delegate = apiDelegate_.lock()) endpoints = delegate->captiveEndpoints();
        // Only an absent list is replaced by the default endpoint. An empty one is passed on, and
        // checkInternet() turns it into captiveCheckError.
        if (!endpoints) endpoints = std::vector<api::ConnectionCheckEndpoint>{*api::defaultCaptiveEndpoint()};
        checkInternet(std::move(*endpoints));
        return;
    }
    if (step == ConnectionCheckerStep::internet && success) {
        checkApi();
        return;
    }
    // Success through the meta proxy counts here too. Without candidate servers there is nothing
    // to probe, and the run ends with the API's own result.
    if (step == ConnectionCheckerStep::api &&
        (success || result == ConnectionCheckerResult::successWithMetaProxy) && !candidateServers_.empty()) {
        checkPorts();
        return;
    }
    if (observer) observer->onCheckEnd(result);
}

}  // namespace hv::connection
