/*
 * Drives the IKEv2 tunnel through asynchronous steps on the system VPN configuration. A connect
 * loads the profile, fills it in, saves it, loads it again and starts the tunnel; the outcome
 * arrives separately through statusChanged, which settles the waiting request and tells the
 * delegate. A disconnect switches on-demand off in the saved profile before it stops the tunnel.
 * attempt_ retires the steps of a superseded connect, while pendingStart_ holds the one request
 * still waiting for an answer. Everything shares this state without locks, so calls and
 * completions must stay on the main queue.
 */
#include "vpncore/VpnManagerIkev2.h"

#include "foundation/Keychain.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/BundleInfo.h"
#include "platform/secret/SecretStore.h"
#include "vpncore/VPNServerNone.h"
#include "vpncore/VpnCoreSettings.h"

// Error texts come from the system and may carry sensitive details, so they pass through the
// scrubber before they reach the log.
#define IKE_LOG(level, text) HV_LOG(level, ::hv::obfuscateSensitiveData(text))

namespace hv::vpncore {
namespace {

using log::LogLevel;

constexpr const char* kPlaceholderAccount = "test";

// An application without a name gets "VPN (IKEV2)". isProfileInstalled recognises the profile by
// this exact text, so with a changed format an already installed profile would count as not
// installed.
std::string makeProfileName() {
    const auto& name = BundleInfo::main().name;
    return (name.empty() ? std::string("VPN") : name) + " (IKEV2)";
}

// Runs `body` only while the manager lives (completions of the system configuration arrive later).
template <typename F>
auto guarded(const std::shared_ptr<bool>& alive, F body) {
    // The weak pointer expires when the manager's alive_ member is destroyed, and the bodies hold
    // a raw `this`, so the check has to come before the body runs. Nothing is locked between the
    // two: destruction and completions must share the main queue.
    return [weak = std::weak_ptr<bool>(alive), body = std::move(body)](auto&&... args) mutable {
        if (weak.expired()) return;
        body(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace

// The default case also covers any system status not listed here, so an unknown value reads as
// invalid and not as a working tunnel.
VpnConnectionStatus VpnManagerIkev2::mapStatus(SystemVpnStatus status) {
    switch (status) {
        case SystemVpnStatus::disconnected:
            return VpnConnectionStatus::disconnected;
        case SystemVpnStatus::connecting:
            return VpnConnectionStatus::connecting;
        case SystemVpnStatus::connected:
            return VpnConnectionStatus::connected;
        case SystemVpnStatus::reasserting:
            return VpnConnectionStatus::reasserting;
        case SystemVpnStatus::disconnecting:
            return VpnConnectionStatus::disconnecting;
        default:
            return VpnConnectionStatus::invalid;
    }
}

VpnManagerIkev2::VpnManagerIkev2(std::string deviceId, std::string keychainTokenService,
                                 std::shared_ptr<SystemVpnConfiguration> manager)
    : deviceId_(std::move(deviceId)),
      manager_(std::move(manager)),
      keychainTokenService_(std::move(keychainTokenService)),
      profileName_(makeProfileName()) {
    if (!manager_) return;
    // Observing starts before the first load, so a status change during that load is not missed.
    statusObservation_ = NotificationCenter::defaultCenter().addObserver(
        SystemVpnConfiguration::statusDidChangeNotification, &manager_->connection(),
        [this](const Notification&) { statusChanged(); });
    // Finds a tunnel that was already up before this process started. The delegate is checked when
    // the load completes, not when it is requested, so an owner that sets it in between still
    // hears the first status and the end of initialisation.
    manager_->loadFromPreferences(guarded(alive_, [this](std::optional<SystemVpnError> error) {
        if (error || !delegate_) return;
        vpnStatus_ = mapStatus(manager_->connection().status());
        if (vpnStatus_ == VpnConnectionStatus::connected || vpnStatus_ == VpnConnectionStatus::reasserting)
            tunnelUp_ = true;
        // Told directly, not through statusChanged, which would drop a status equal to the current
        // one; the owner gets its first status even when that is invalid.
        tell(vpnStatus_);
        delegate_->didFinishInitializing();
    }));
}

VpnManagerIkev2::~VpnManagerIkev2() {
    *alive_ = false;
}

std::optional<WallTime> VpnManagerIkev2::connectedDate() const {
    if (!manager_) return std::nullopt;
    return manager_->connection().connectedDate();
}

bool VpnManagerIkev2::isOnDemandEnabled() const {
    return manager_ && manager_->profile().onDemandEnabled;
}

bool VpnManagerIkev2::isDead() const {
    // On-demand is on for a tunnel on its way up at a request, and for one the user's stop takes down until
    // the stop has turned it off: neither has failed, and neither is shown as a blocked connection.
    if (pendingStart_ || stopping_) return false;
    // Any status but connected counts, reasserting included: with on-demand on, the system is
    // meant to keep the tunnel up, so a tunnel that is not up is a blocked connection.
    return manager_ && manager_->profile().onDemandEnabled &&
           manager_->connection().status() != SystemVpnStatus::connected;
}

void VpnManagerIkev2::tell(VpnConnectionStatus status) {
    told_ = status;
    if (delegate_) delegate_->didChangeStatus(status);
}

// Settles the request before telling the delegate, on success as on failure. A tunnel that came up
// and one that never did end differently, and tunnelUp_ tells them apart.
void VpnManagerIkev2::statusChanged() {
    const auto status = mapStatus(manager_->connection().status());
    // Repeated notifications stop here, so one change neither completes a request twice nor
    // reaches the delegate twice.
    if (status == vpnStatus_) return;
    vpnStatus_ = status;
    if (status == VpnConnectionStatus::disconnected) {
        if (!tunnelUp_) {
            // The attempt ended before the tunnel was ever up: its request learns it failed (before the
            // status, as the request's owner expects), and an owner that heard the attempt's way hears its
            // end, so it does not go on showing connecting or disconnecting.
            if (tunnelStarted_) {
                // The IPsec daemon refused it: this machine's reason, which no other server mends.
                if (const auto& refused = manager_->connection().startError()) {
                    IKE_LOG(LogLevel::debug,
                            "Unable to start the IKEv2 tunnel: " + refused->localizedDescription);
                    failStart(ErrorKind::vpnManagerUnavailable, refused->localizedDescription);
                } else {
                    failStart(ErrorKind::tunnelStartFailed, "The tunnel went down before it was connected.");
                }
            }
            // Example: after connecting, told_ is connecting, so the delegate goes on to hear
            // disconnected. If it last heard disconnected or invalid, it knows of no attempt and
            // hears nothing.
            if (told_ == VpnConnectionStatus::disconnected || told_ == VpnConnectionStatus::invalid) return;
        }
        tunnelUp_ = false;
        connectedServer_.reset();
    }
    if (status == VpnConnectionStatus::connected) {
        tunnelUp_ = true;
        // For a tunnel found at start-up no connect has set connectingToServer_, so the connected
        // server stays null although the tunnel is up.
        connectedServer_ = connectingToServer_;
        tunnelStarted_ = false;
        // The member is emptied before the call, so the completion runs once and may itself issue
        // a new connect without its request being wiped afterwards.
        if (auto completion = std::exchange(pendingStart_, nullptr)) completion(true, std::nullopt);
    }
    tell(status);
}

// Does nothing visible when no request is waiting, so callers need not check first. Taking the
// completion out before calling it keeps a request from being answered twice.
void VpnManagerIkev2::failStart(ErrorKind kind, std::string details) {
    tunnelStarted_ = false;
    auto completion = std::exchange(pendingStart_, nullptr);
    if (!completion) return;
    const auto serverId = connectingToServer_ ? std::optional(connectingToServer_->id()) : std::nullopt;
    completion(false, ConnectionError(kind, VPNProtocol::ikev2, serverId, std::move(details)));
}

Ikev2ProtocolSettings VpnManagerIkev2::protocolSettings(const VPNServer& server, const std::string& username,
                                                        const std::string& passwordReference) const {
    Ikev2ProtocolSettings s;
    s.authenticationMethod = 1;  // certificate (of the server); the user signs in with EAP
    s.useExtendedAuthentication = true;
    s.localIdentifier = deviceId_;
    // The server is identified by its DNS name, while the connection below goes straight to its IP
    // address. Both must belong to the same server, or its identity will not match.
    s.remoteIdentifier = server.dnsName();
    s.deadPeerDetectionRate = 3;
    s.mtu = server.mtu();
    s.enablePFS = true;
    s.disconnectOnSleep = true;
    s.ikeIntegrityAlgorithm = 3;
    s.ikeEncryptionAlgorithm = 4;
    s.childEncryptionAlgorithm = 4;
    s.childIntegrityAlgorithm = 3;
    s.serverAddress = server.ip();
    s.username = username;
    s.passwordReference = passwordReference;
    s.includeAllNetworks = leakProtection_.enabled;
    s.excludeLocalNetworks = leakProtection_.localDeviceAccess;
    return s;
}

// Reports success only once the tunnel is connected, not when the system accepts the start. In
// between, the request waits in pendingStart_ and ends through statusChanged, a failed step, a
// later connect or a disconnect.
void VpnManagerIkev2::connect(std::shared_ptr<const VPNServer> server, std::optional<std::string> username,
                              std::optional<std::string> passwordReference, std::optional<ApiAuth>,
                              StartCompletion completion) {
    HV_LOG_TRACE(LogLevel::verbose);
    // From here on the server is never null: the error below reads its id, and the profile step
    // dereferences connectingToServer_.
    if (!server) server = std::make_shared<VPNServerNone>();
    // The tunnel signs in with the item the reference names: without it there is nothing to sign in with.
    if (!username || !passwordReference || !SecretStore::shared().resolve(*passwordReference)) {
        // This refusal comes before any state changes, so an earlier connect still in progress
        // carries on undisturbed.
        if (completion) {
            completion(false, ConnectionError(ErrorKind::noApiToken, VPNProtocol::ikev2, server->id(), ""));
        }
        return;
    }
    connectingToServer_ = std::move(server);
    stopping_ = false;
    failStart(ErrorKind::generic, "Replaced by a later connect request.");
    pendingStart_ = std::move(completion);
    if (!manager_) return;

    // Every step after a wait goes on only while this connect is current: a later connect or a disconnect
    // has ended it, and it must neither write the profile nor start the tunnel.
    const std::uint64_t attempt = ++attempt_;
    const auto fail = [this](ErrorKind kind, const std::optional<SystemVpnError>& error) {
        failStart(kind, error ? error->localizedDescription : "");
    };
    manager_->loadFromPreferences(
        guarded(alive_, [=, this, username = *username, reference = *passwordReference](auto loadError) {
            // Example: this connect took number 1 and a disconnect raised attempt_ to 2 during the
            // load; 1 differs from 2, so the step ends silently. Its request was already answered
            // by the disconnect.
            if (attempt != attempt_) return;
            if (loadError) return fail(ErrorKind::vpnManagerUnavailable, loadError);
            auto& profile = manager_->profile();
            // The attempt check above ensures that connectingToServer_ is still this connect's
            // server. Leak protection is read now, so a setting changed since the request still
            // takes effect.
            profile.protocolConfiguration = protocolSettings(*connectingToServer_, username, reference);
            profile.localizedDescription = profileName_;
            profile.enabled = true;
            profile.onDemandRules = std::vector<OnDemandRule>{OnDemandRule{"connect", 0}};
            profile.onDemandEnabled = true;
            manager_->saveToPreferences(guarded(alive_, [=, this](auto saveError) {
                if (attempt != attempt_) return;
                if (saveError) return fail(ErrorKind::vpnManagerUnavailable, saveError);
                // The start waits for this second load, so that it works on the profile as the
                // system has stored it.
                manager_->loadFromPreferences(guarded(alive_, [=, this](auto reloadError) {
                    if (attempt != attempt_) return;
                    if (reloadError) return fail(ErrorKind::vpnManagerUnavailable, reloadError);
                    // The start refuses only for this machine's reasons (profile, daemon, credential), which
                    // no other server mends: the reason goes with the error. The daemon's answer comes later,
                    // as the attempt's way down.
                    if (const auto startError = manager_->connection().startVPNTunnel()) {
                        IKE_LOG(LogLevel::debug,
                                "Unable to start the IKEv2 tunnel: " + startError->localizedDescription);
                        failStart(ErrorKind::vpnManagerUnavailable, startError->localizedDescription);
                        return;
                    }
                    // Set only after an accepted start, so a disconnected status left over from an
                    // older tunnel does not fail this request. It stays false if the request was
                    // already answered during the start or had no completion.
                    tunnelStarted_ = static_cast<bool>(pendingStart_);
                }));
            }));
        }));
}

// The order matters: on-demand must be off in the saved profile before the tunnel stops, or the
// system could bring it straight back up.
void VpnManagerIkev2::disconnect(StopCompletion completion) {
    HV_LOG_TRACE(LogLevel::verbose);
    // The stop wins over the connect in progress: its profile steps end, and its request learns now.
    ++attempt_;
    stopping_ = true;
    failStart(ErrorKind::generic, "Stopped by a disconnect request.");
    if (!manager_) return;
    const auto fail = [completion](const SystemVpnError& error) {
        if (completion) {
            completion(ConnectionError(ErrorKind::vpnManagerUnavailable, VPNProtocol::ikev2, std::nullopt,
                                       error.localizedDescription));
        }
    };
    manager_->loadFromPreferences(guarded(alive_, [=, this](auto loadError) {
        if (loadError) return fail(*loadError);
        auto& profile = manager_->profile();
        profile.enabled = true;
        profile.onDemandEnabled = false;
        profile.onDemandRules.reset();
        // Runs at the end of both paths, after a failed save and after the reload. On an error the
        // tunnel is left running, since on-demand may still be on.
        const auto saved = [=, this](std::optional<SystemVpnError> error) {
            stopping_ = false;
            if (error) {
                IKE_LOG(LogLevel::debug, "Error while disconnecting: " + error->localizedDescription);
                return fail(*error);
            }
            // Also stops a tunnel that is still connecting, not just a connected one.
            if (manager_->connection().status() != SystemVpnStatus::disconnected) {
                manager_->connection().stopVPNTunnel();
            }
            // Reports that the stop was requested, not that the tunnel is down; the delegate
            // learns that from the later status change.
            if (completion) completion(std::nullopt);
        };
        manager_->saveToPreferences(guarded(alive_, [=, this](auto saveError) {
            if (saveError) return saved(saveError);
            manager_->loadFromPreferences(guarded(alive_, saved));
        }));
    }));
}

bool VpnManagerIkev2::isProfileInstalled() const {
    return manager_ && manager_->profile().localizedDescription == profileName_;
}

void VpnManagerIkev2::loadProfile(ProfileCompletion completion) {
    if (!manager_) return;
    const auto fail = [completion](ErrorKind kind, std::string details) {
        if (completion)
            completion(ConnectionError(kind, VPNProtocol::ikev2, std::nullopt, std::move(details)));
    };
    manager_->loadFromPreferences(guarded(alive_, [=, this](auto loadError) {
        if (loadError) return fail(ErrorKind::vpnManagerUnavailable, loadError->localizedDescription);
        std::string username;
        std::string reference;
        // The reference is stored in the profile instead of the password itself, which stays in
        // the keychain.
        if (const auto stored = Keychain::persistentReference(keychainTokenService_)) {
            username = stored->account;
            reference = stored->reference;
        } else {
            // The profile needs a readable item before the account has one; its password is configuration.
            Keychain::setPasswordRewriting(keychainTokenService_, kPlaceholderAccount,
                                           VpnCoreSettings::ikev2PlaceholderPassword());
            const auto placeholder =
                Keychain::persistentReference(keychainTokenService_, kPlaceholderAccount);
            if (!placeholder) return fail(ErrorKind::keychainAccessFailed, "");
            username = kPlaceholderAccount;
            reference = *placeholder;
        }
        auto& profile = manager_->profile();
        // No server is chosen at installation, so the null server fills the fields; a later
        // connect overwrites them. On-demand is left as loaded, and no tunnel is started.
        profile.protocolConfiguration = protocolSettings(VPNServerNone(), username, reference);
        profile.localizedDescription = profileName_;
        profile.enabled = true;
        const auto finished = [=, this](std::optional<SystemVpnError> error) {
            manager_->loadFromPreferences(nullptr);
            if (error) {
                // isProfileInstalled compares this text with profileName_, which is never empty,
                // so an empty one reads as not installed.
                manager_->profile().localizedDescription.clear();
                return fail(ErrorKind::vpnManagerUnavailable, error->localizedDescription);
            }
            if (completion) completion(std::nullopt);
        };
        manager_->saveToPreferences(guarded(alive_, [=, this](auto saveError) {
            if (saveError) return finished(saveError);
            manager_->loadFromPreferences(guarded(alive_, finished));
        }));
    }));
}

void VpnManagerIkev2::removeProfile() {
    if (!manager_) return;
    // The reload follows whether or not the removal succeeded, so the profile in memory, which
    // isProfileInstalled reads, is refreshed from what the system holds.
    manager_->removeFromPreferences(
        guarded(alive_, [this](auto) { manager_->loadFromPreferences(nullptr); }));
}

}  // namespace hv::vpncore
