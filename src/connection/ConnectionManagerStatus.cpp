/*
 * Turns tunnel status reports into the shown state, the follow-up work and, during an attempt over
 * several servers, the move to the next one. didChangeStatus drops repeats, holds back the end of
 * a candidate while the attempt goes on, and otherwise runs the work for that status. A stop first
 * sets the flags that make later ends final, then asks the core to take the tunnel down. Starts
 * meant for the helper and the helper's reports pass through here too, with pendingStart_ marking
 * a start it has not yet taken up.
 */
#include <any>

#include "analytics/ConnectionEvents.h"
#include "connection/ApiVPNServer.h"
#include "connection/ConnectionManager.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "foundation/Uuid.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

// The connection manager's stop, its reaction to tunnel status reports and the helper's reports.
namespace hv::connection {

using vpncore::ConnectionError;
using vpncore::ErrorKind;
using vpncore::VpnConnectionStatus;

namespace {

// A tunnel that is reasserting still shows as connected. The switch has no default, so a compiler
// can warn when a new status is left out.
ConnectionState uiStateFor(VpnConnectionStatus status) {
    switch (status) {
        case VpnConnectionStatus::invalid:
        case VpnConnectionStatus::disconnected:
            return ConnectionState::disconnected;
        case VpnConnectionStatus::disconnecting:
            return ConnectionState::disconnecting;
        case VpnConnectionStatus::connected:
        case VpnConnectionStatus::reasserting:
            return ConnectionState::connected;
        case VpnConnectionStatus::connecting:
            return ConnectionState::connecting;
        case VpnConnectionStatus::dead:
            return ConnectionState::dead;
    }
    return ConnectionState::disconnected;
}

}  // namespace

// Stop.

void ConnectionManager::disconnect(StopCompletion completion) {
    // The completion of an earlier connect request is dropped, so it is not called for a tunnel
    // ended by this stop.
    onCompletion_ = nullptr;
    stopVpn(std::move(completion));
}

void ConnectionManager::stopVpn(StopCompletion completion) {
    HV_LOG_VERBOSE("stopVpn(_:)");
    awaitingStartUpTunnel_ = false;
    // The block is lifted and the flags are set before the core is asked, because status reports
    // that arrive during the stop are judged by them.
    setKillswitchActive(false);
    userWantsToBeDisconnected_ = true;
    stoppedByUser_ = true;
    // The request in progress is retired first: whatever of it resumes later ends quietly.
    ++attempt_;
    // A request still probing ends here: a late answer must not start the tunnel the user just stopped.
    request_.reset();
    for (const auto& ping : pings_) ping->stop();
    pings_.clear();
    // The core may answer after the manager is gone; the weak pointer keeps the callback from
    // touching its members then.
    core_->disconnect([this, alive = std::weak_ptr<bool>(alive_),
                       completion = std::move(completion)](std::optional<ConnectionError> error) {
        if (error) HV_LOG_ERROR(error->description());
        if (!alive.expired()) {
            setIcon(StatusIconState::normal);
            // A status held for a fall-over, or one of an attempt that never reached the tunnel, would stay
            // shown: with the tunnel down, the stop ends at disconnected.
            const auto coreStatus = core_->vpnStatus();
            if (userWantsToBeDisconnected_ && vpnStatus_ != VpnConnectionStatus::disconnected &&
                (coreStatus == VpnConnectionStatus::disconnected ||
                 coreStatus == VpnConnectionStatus::invalid))
                didChangeStatus(VpnConnectionStatus::disconnected);
        }
        if (completion) completion(error);
    });
}

// Status handling.

void ConnectionManager::didChangeStatus(VpnConnectionStatus status) {
    HV_LOG_VERBOSE("didChangeStatus(status:)");
    const std::string name(vpncore::description(status));
    HV_LOG_DEBUG("Status change: VPN: " + name);
    // Also when the report repeats the shown status: a fall-over shows the next candidate's connecting as the
    // same attempt's.
    // While a location's request still probes, no tunnel is its own yet: what is reported is an earlier
    // one's.
    if (!probing() &&
        (status == VpnConnectionStatus::connecting || status == VpnConnectionStatus::connected ||
         status == VpnConnectionStatus::reasserting || status == VpnConnectionStatus::dead)) {
        attemptReachedTunnel_ = true;
    }
    // The work below runs on a change only, so a second connected in a row does not track or show
    // a banner again.
    if (status == vpnStatus_) {
        HV_LOG_DEBUG("Status change: VPN: change discaded: " + name);
        return;
    }
    // vpnStatus_ stays at connecting while an end is held. With two servers, the reports
    // connecting, disconnected, connecting leave the screen on connecting: the second is held and
    // the third is dropped as a repeat.
    if (heldForFallOver(status)) {
        HV_LOG_DEBUG("Status change: VPN: " + name + " of a candidate given up; the attempt goes on");
        // The current candidate's end moves the list on; a given-up one's moves nothing.
        if (status == VpnConnectionStatus::disconnected && attemptReachedTunnel_) connectToNextServer();
        return;
    }
    vpnStatus_ = status;
    const ConnectionState wasShown = uiState_;
    setUiState(uiStateFor(status));
    // A banner shown for a state does not stay over a screen that says the opposite.
    if (shell_ && wasShown == ConnectionState::connected && uiState_ != ConnectionState::connected)
        shell_->closeBanner(BannerZone::afterConnect);
    if (shell_ && wasShown != ConnectionState::connected && uiState_ == ConnectionState::connected)
        shell_->closeBanner(BannerZone::afterDisconnect);
    center().post(VPN::statusChanged, nullptr, {{statusKey, std::any(status)}});
    if (status == VpnConnectionStatus::connected && awaitingStartUpTunnel_) adoptStartUpTunnel();
    switch (status) {
        case VpnConnectionStatus::connected:
            handleConnected();
            break;
        case VpnConnectionStatus::disconnected:
            handleDisconnected();
            break;
        case VpnConnectionStatus::connecting:
            handleConnecting();
            break;
        case VpnConnectionStatus::dead:
            // A revived tunnel lifts the block through handleConnected, a stop through stopVpn.
            setKillswitchActive(true);
            break;
        default:
            break;
    }
}

// True for an end that belongs to one candidate, or to an earlier tunnel, while an attempt over
// several servers is still connecting.
bool ConnectionManager::heldForFallOver(VpnConnectionStatus status) const {
    if (isSingleMode_ || userWantsToBeDisconnected_ || isCurrentlyConnected_ || listEnded_) return false;
    if (vpnStatus_ != VpnConnectionStatus::connecting) return false;
    if (status != VpnConnectionStatus::disconnecting && status != VpnConnectionStatus::disconnected &&
        status != VpnConnectionStatus::invalid)
        return false;
    // Before the attempt has a tunnel of its own, the end must be an earlier one's. After that, it
    // is held while servers_ has entries; with none left, disconnected goes on to
    // handleDisconnected and ends the attempt.
    return !attemptReachedTunnel_ || !servers_.empty();
}

void ConnectionManager::handleConnecting() {
    HV_LOG_VERBOSE("handleConnecting()");
    // With no initiator the tunnel is coming back by itself, which the icon shows as a problem
    // until handleConnected resets it.
    if (initiatedBy_ != ConnectionInitiator::none) {
        postStatusDidChange("connecting");
        return;
    }
    setIcon(StatusIconState::connectedError);
    postUpdateNecessary(nullptr);
}

void ConnectionManager::handleConnected() {
    HV_LOG_VERBOSE("handleConnected()");
    settings().setLastUsedProtocol(std::string(api::rawValue(selectedProtocol())));
    isCurrentlyConnected_ = true;
    setKillswitchActive(false);
    if (initiatedBy_ != ConnectionInitiator::none) {
        analytics::ConnectionEstablishedEvent().track();
        if (shell_) {
            shell_->showBanner(BannerZone::afterConnect,
                               settings().currentChannelConfiguration().bannerZones._afterConnected);
            if (preference(UserDefaultKeys::autoAppLaunch)) {
                if (const auto application = settings().savedStartupApplication()) {
                    shell_->launchApplication(application->bundleIdentifier);
                }
            }
        }
    } else {
        analytics::ConnectionAutomaticallyReestablishedEvent().track();
    }
    // Reset after the branch above has read it. From now on a connecting status with no new
    // request counts as an automatic reconnection.
    initiatedBy_ = ConnectionInitiator::none;
    if (shell_) shell_->setHasConnectionIssue(false);
    setIcon(StatusIconState::connected);
    postUpdateNecessary(nullptr);
    if (const auto server = core_->connectedServer()) {
        if (const auto* apiServer = dynamic_cast<const ApiVPNServer*>(server.get())) {
            settings().setConnectedLocationId(apiServer->record()->cacheId());
        }
    }
    // Leftover candidates go, so a later drop of this tunnel is handled as final at once instead
    // of waiting for a next server.
    servers_.clear();
    if (onCompletion_) {
        // Called through a copy, because the completion may itself clear or replace onCompletion_.
        // It stays set and can be called again with an error if a reconnection fails.
        const auto completion = onCompletion_;
        completion(std::nullopt);
    }
    postStatusDidChange("connected");
}

void ConnectionManager::handleDisconnected() {
    HV_LOG_VERBOSE("handleDisconnected()");
    settings().setConnectedLocationId(std::nullopt);
    if (userWantsToBeDisconnected_) setKillswitchActive(false);
    // The new id makes delayed final handling from an earlier disconnect stale: if A is queued and
    // a second end stores B, A finds B and returns.
    const std::string processId = randomUuidString();
    disconnectProcessId_ = processId;
    if (userWantsToBeDisconnected_ || isSingleMode_ || servers_.empty()) {
        finalDisconnectedHandling(processId);
    } else {
        // Other servers are left, so the verdict waits; if the status has moved away from
        // disconnected by then, nothing is reported.
        MainQueue::shared().postAfter(finalDisconnectDelay,
                                      [this, alive = std::weak_ptr<bool>(alive_), processId] {
                                          if (!alive.expired()) finalDisconnectedHandling(processId);
                                      });
    }
    // Only the end of the current candidate's own tunnel moves the list on: an earlier tunnel's end (one the
    // request replaced, or whose stop completed before it went down) must not start a candidate before the
    // probes answer, nor use one up.
    if (!isSingleMode_ && !userWantsToBeDisconnected_ && attemptReachedTunnel_) connectToNextServer();
}

void ConnectionManager::finalDisconnectedHandling(const std::string& processId) {
    if (disconnectProcessId_ != processId) return;
    HV_LOG_DEBUG("vpn status: " + std::string(vpncore::description(vpnStatus_)));
    if (vpnStatus_ != VpnConnectionStatus::disconnected) return;

    // A stop the user asked for is reported as such, also when the core's on-demand rule is on.
    if (userWantsToBeDisconnected_) {
        if (isCurrentlyConnected_) {
            if (shell_) {
                shell_->showBanner(BannerZone::afterDisconnect,
                                   settings().currentChannelConfiguration().bannerZones._afterDisconnect);
            }
            connectionTracker_.terminated();
        }
        setIcon(StatusIconState::normal);
        // If servers are left after the delay, neither branch runs and only isCurrentlyConnected_
        // is cleared.
        postStatusDidChange("disconnected");
    } else if (isSingleMode_ || servers_.empty()) {
        if (isCurrentlyConnected_) {
            connectionTracker_.dropped();
        } else {
            connectionTracker_.failed("", "", std::nullopt);
        }
        const auto protocol = vpnProtocol(selectedProtocol());
        // A set initiator means the requested attempt ended without connecting, since
        // handleConnected clears it; none means no request was pending, as after the drop of an
        // established tunnel.
        if (initiatedBy_ != ConnectionInitiator::none) {
            const ConnectionError error(ErrorKind::generic, protocol, std::nullopt, "");
            connectionTracker_.failed("unexpectedVpnManagerError", error.kindName(), std::nullopt);
            postStatusDidChange("disconnected");
        } else {
            // Makes the failure final: after a direct call, handleDisconnected checks this flag
            // and then starts no further server.
            userWantsToBeDisconnected_ = true;
            const ConnectionError error(ErrorKind::reconnectFailed, protocol, std::nullopt, "");
            reportConnectionError_(error);
            if (onCompletion_) {
                const auto completion = onCompletion_;
                completion(error);
            }
            setIcon(StatusIconState::connectedError);
            postUpdateNecessary(nullptr);
            postStatusDidChange("disconnected");
        }
    }
    // Cleared last, because the branches above use it to tell a drop from a failed attempt.
    isCurrentlyConnected_ = false;
}

void ConnectionManager::didFinishInitializing() {
    HV_LOG_VERBOSE("didFinishInitializing()");
    center().post(std::string(rawValue(AppNotificationName::vpnDidFinishInitializing)), this);
    setIcon(vpnStatus_ == VpnConnectionStatus::connected ? StatusIconState::connected
                                                         : StatusIconState::normal);
    if (shell_) shell_->vpnManagerDidFinishInitializing();
}

// The helper.

void ConnectionManager::startVpn(const std::string& settingsData) {
    if (stoppedByUser_) {
        HV_LOG_INFO("The tunnel's start comes after the user's stop: not sent to the helper");
        return;
    }
    // Kept even without a helper_, until vpnStarting, vpnStarted or a stop clears it.
    pendingStart_ = settingsData;
    if (helper_) helper_->startVpn(settingsData);
}

// The helper's side of a stop; the overload with a completion is the one that sets the flags and
// asks the core.
void ConnectionManager::stopVpn() {
    pendingStart_.reset();
    if (helper_) helper_->stopVpn();
}

void ConnectionManager::vpnStarting() {
    pendingStart_.reset();
    core_->vpnStarting();
}
void ConnectionManager::vpnStarted(const std::optional<std::string>& failReason) {
    pendingStart_.reset();
    core_->vpnStarted(failReason);
}
void ConnectionManager::vpnStopping() {
    core_->vpnStopping();
}
void ConnectionManager::vpnStopped() {
    core_->vpnStopped();
}
void ConnectionManager::vpnTunnelDead() {
    core_->vpnTunnelDead();
}
void ConnectionManager::vpnTunnelRevived() {
    core_->vpnTunnelRevived();
}
// Handled like the user's own stop and not passed on as a mere report: the block comes off and the
// end is final.
void ConnectionManager::vpnTunnelKilled() {
    disconnect(nullptr);
}

}  // namespace hv::connection
