#include "helper/Wireguard.h"

#include <net/if.h>

#include <filesystem>
#include <thread>

#include "helper/Command.h"
#include "helper/VPNObserver.h"
#include "platform/UserDefaults.h"

namespace hv::helper {

namespace {

// ["a", "b"]: how argument and server lists appear in log lines.
std::string listText(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

std::string routeText(const std::optional<DefaultRoute>& route) {
    return route ? route->shortDescription() : "nil";
}

}  // namespace

Wireguard::Wireguard(UserDefaults& state, DnsBackend& dns, WireguardOptions options,
                     NotificationCenter& center)
    : state_(state),
      options_(std::move(options)),
      center_(center),
      dns_(dns, state, nullptr),
      networkObserver_(std::make_unique<NetworkChangeObserver>(center, nullptr, options_.networkSettle)) {}

void Wireguard::setHelper(VPNObserver* helper) {
    std::lock_guard lock(mutex_);
    helper_ = helper;
    dns_.setHelper(helper);
}

Wireguard::~Wireguard() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        routesToken_.reset();
    }
    wake_.notify_all();
    for (auto& watcher : watchers_) watcher.join();
    networkObserver_.reset();
}

VPNStatus Wireguard::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string Wireguard::interfaceName() const {
    std::lock_guard lock(mutex_);
    return deviceUapi_ ? deviceUapi_->interfaceName() : std::string();
}

void Wireguard::setStatus(VPNStatus status) {
    status_ = status;
    if (helper_ != nullptr) helper_->logInfo("WG status: " + std::string(toString(status)));
}

bool Wireguard::ip(const std::vector<std::string>& arguments, bool route) {
    const auto result = Command(options_.tools.ip, arguments).run();
    if (!result) return false;  // the tool could not be started: nothing ran, nothing to report
    if (result->succeeded()) return true;
    if (helper_ != nullptr) {
        helper_->logError(
            std::string(route ? "WG - Route failed with code: " : "WG - Ifconfig failed with code: ") +
            std::to_string(result->status));
        helper_->logVerbose("args: " + listText(arguments) + " stdOut: " + result->standardOutput +
                            " stdErr: " + result->standardError);
    }
    return false;
}

void Wireguard::recordInterface(const std::string& name, bool add) {
    auto names = state_.object(createdInterfacesKey).value_or(nlohmann::json::array());
    if (!names.is_array()) names = nlohmann::json::array();
    nlohmann::json updated = nlohmann::json::array();
    for (const auto& n : names) {
        if (n.is_string() && n.get<std::string>() != name) updated.push_back(n);
    }
    if (add) updated.push_back(name);
    if (updated.empty()) {
        state_.remove(createdInterfacesKey);
    } else {
        state_.set(createdInterfacesKey, updated);
    }
    state_.synchronize();
}

void Wireguard::startVpn(const VPNSettings& settings) {
    std::optional<std::string> reason;
    {
        std::lock_guard lock(mutex_);
        if (helper_ != nullptr) {
            helper_->logVerbose("startVpn(settings:)");
            helper_->logInfo("WG - start vpn");
        }
        if (status_ != VPNStatus::disconnected) {
            if (helper_ != nullptr) {
                helper_->logError("WG - Fatal: Wrong state");
                helper_->vpnStarted(std::string("Fatal: Wrong state"));
            }
            return;
        }
        setStatus(VPNStatus::connecting);
        if (helper_ != nullptr) helper_->vpnStarting();
        reason = start(settings);
        if (!reason) {
            setStatus(VPNStatus::connected);
            if (helper_ != nullptr) helper_->logInfo("WG - VPN started");
        } else {
            setStatus(VPNStatus::dead);
            if (helper_ != nullptr) helper_->logError("WG - VPN start failed: " + *reason);
        }
        if (helper_ != nullptr) helper_->vpnStarted(reason);
        routesToken_ = center_.addObserver(NetworkChangeObserver::notificationName,
                                           [this](const Notification& n) { routesChanged(n); });
    }
    joinFinishedWatchers();
}

// The bring-up, step by step; the first failure ends it with its reason and leaves what was set in place.
std::optional<std::string> Wireguard::start(const VPNSettings& settings) {
    restoreSavedRoute();  // before the devices go: their routes may be the only default route left
    removeAllInterfaces();
    dns_.restoreDNS();  // DNS left saved by a helper that died with a tunnel up comes back first

    currentVPNSettings_ = settings;
    deviceUapi_ = std::make_shared<DeviceUAPI>(
        options_.basePath, DeviceUAPI::locateWireguardGo(options_.wireguardGoPath), "", helper_);
    if (!deviceUapi_->start()) return "unable to create wireguard device";
    const std::string name = deviceUapi_->interfaceName();
    recordInterface(name, true);

    if (helper_ != nullptr) helper_->logDebug("WG - Configuring network");
    if (!ip({"addr", "add", settings.peerIp, "dev", name}, false)) return "Ifconfig alias failed.";
    if (!ip({"link", "set", "dev", name, "up"}, false)) return "Ifconfig up failed.";
    const auto mtu = std::to_string(settings.mtu.value_or(VPNSettings::defaultMtu));
    if (helper_ != nullptr) helper_->logDebug("WG - Configuring MTU: " + mtu);
    if (!ip({"link", "set", "dev", name, "mtu", mtu}, false)) return "Ifconfig mtu failed.";

    originalRoute_ = DefaultRoute::read(options_.tools);
    if (helper_ != nullptr) helper_->logDebug("WG - Originalt Route: " + routeText(originalRoute_));
    if (auto failure = setRoutes(originalRoute_)) return failure;

    if (helper_ != nullptr) helper_->logDebug("WG - Configuring DNS: " + listText(settings.dnsServers));
    dns_.updateDNS(settings.dnsServers, {}, name);

    if (helper_ != nullptr) helper_->logDebug("WG - Configuring wireguard");
    const auto reply = deviceUapi_->set(settings.uapiConfiguration());
    if (helper_ != nullptr) helper_->logDebug("WG - Response: " + reply);
    const auto number = DeviceUAPI::parseErrno(reply);
    startWatchers(++generation_);
    if (number && *number != 0) return DeviceUAPI::errnoFailureReason(*number);
    return std::nullopt;
}

std::optional<std::string> Wireguard::setRoutes(const std::optional<DefaultRoute>& defaultRoute) {
    if (!deviceUapi_ || !currentVPNSettings_) return "DeviceName or vpnSettings missing. Can't continue.";
    const std::string name = deviceUapi_->interfaceName();
    const std::string server = currentVPNSettings_->serverIp + "/32";
    ip({"-4", "route", "del", server}, true);
    ip({"-4", "route", "del", "0.0.0.0/1"}, true);
    ip({"-4", "route", "del", "128.0.0.0/1"}, true);
    if (!defaultRoute || !defaultRoute->gateway) return "Unable to determine default gateway";
    saveOriginalRoute(*defaultRoute->gateway);
    // Two halves that are more specific than any default route, so the tunnel wins without deleting it.
    if (!ip({"-4", "route", "add", "0.0.0.0/1", "dev", name}, true))
        return "Setting lower Route failed (0.0.0.0/1).";
    if (!ip({"-4", "route", "add", "128.0.0.0/1", "dev", name}, true)) {
        return "Setting upper Route failed (128.0.0.0/1).";
    }
    if (!ip({"-4", "route", "add", server, "via", *defaultRoute->gateway}, true))
        return "Route set gateway failed.";
    currentRoute_ = DefaultRoute{std::nullopt, name, std::nullopt, "default", "default"};
    currentRoute_->restore(options_.tools);  // `replace`: the machine is never without a default route
    return std::nullopt;
}

void Wireguard::removeAllInterfaces() {
    if (helper_ != nullptr) helper_->logDebug("WG - Removing all interfaces");
    // Only devices this helper made: other programs' WireGuard devices share the socket folder.
    const auto names = state_.object(createdInterfacesKey);
    if (!names || !names->is_array()) return;
    std::vector<std::string> removed;
    for (const auto& n : *names) {
        if (!n.is_string() || !isInterfaceName(n.get<std::string>())) continue;
        std::error_code ec;
        if (std::filesystem::remove(DeviceUAPI::socketPathFor(options_.basePath, n.get<std::string>()), ec))
            removed.push_back(n.get<std::string>());
    }
    // wireguard-go takes its interface down a moment after its socket goes; wait, so the new device gets the
    // lowest free name and the old one's routes are gone before new ones are set.
    for (const auto& name : removed) {
        for (int i = 0; i < 200 && ::if_nametoindex(name.c_str()) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    state_.remove(createdInterfacesKey);
    state_.synchronize();
}

void Wireguard::saveOriginalRoute(const std::string& gateway) {
    state_.set(originalRouteKey, {{"gateway", gateway}, {"serverIp", currentVPNSettings_->serverIp}});
    state_.synchronize();
}

// A helper that died with its tunnel up left the default route on its device, which goes away with the
// device: put the saved one back first, and take the route to that tunnel's server away.
void Wireguard::restoreSavedRoute() {
    const auto saved = state_.object(originalRouteKey);
    if (!saved) return;
    const auto gateway = saved->value("gateway", std::string());
    const auto server = saved->value("serverIp", std::string());
    if (helper_ != nullptr) helper_->logDebug("WG - Restoring the saved default route: gw: " + gateway);
    if (isIPv4Address(gateway)) {
        DefaultRoute{gateway, std::nullopt, std::nullopt, "default", "default"}.restore(options_.tools);
        if (isIPv4Address(server)) ip({"-4", "route", "del", server + "/32", "via", gateway}, true);
    }
    state_.remove(originalRouteKey);
    state_.synchronize();
}

// What stopVpn() and a vanished device share once the status is disconnecting.
void Wireguard::teardown() {
    routesToken_.reset();
    ++generation_;
    wake_.notify_all();
    const auto settings = std::move(currentVPNSettings_);
    currentVPNSettings_.reset();
    if (helper_ != nullptr) {
        helper_->logDebug("WG - current route: " + routeText(DefaultRoute::read(options_.tools)));
        helper_->logDebug("WG - original route: " + routeText(originalRoute_));
    }
    // Put the physical default route back while the tunnel's routes still exist, so there is no moment
    // without one; the tunnel's own routes go with its interface.
    if (originalRoute_) {
        originalRoute_->restore(options_.tools);
        if (settings && originalRoute_->gateway) {
            ip({"-4", "route", "del", settings->serverIp + "/32", "via", *originalRoute_->gateway}, true);
        }
    }
    state_.remove(originalRouteKey);
    state_.synchronize();
    if (deviceUapi_) {
        const std::string name = deviceUapi_->interfaceName();
        deviceUapi_->stop();
        if (!name.empty()) recordInterface(name, false);
        deviceUapi_.reset();
    }
    dns_.restoreDNS();
    setStatus(VPNStatus::disconnected);
}

void Wireguard::stopVpn() {
    {
        std::lock_guard lock(mutex_);
        if (helper_ != nullptr) helper_->logVerbose("WG - stopVpn()");
        if (status_ == VPNStatus::disconnected) {
            if (helper_ != nullptr) helper_->logDebug("WG - VPN is already stopped");
        } else {
            setStatus(VPNStatus::disconnecting);
            if (helper_ != nullptr) helper_->vpnStopping();
            teardown();
        }
        if (helper_ != nullptr) helper_->vpnStopped();
    }
    joinFinishedWatchers();
}

void Wireguard::deviceDeletedExternaly() {
    if (helper_ != nullptr) helper_->logVerbose("deviceDeletedExternaly()");
    setStatus(VPNStatus::disconnecting);
    if (helper_ != nullptr) helper_->vpnStopping();
    teardown();
    if (helper_ != nullptr) helper_->vpnTunnelKilled();
}

void Wireguard::routesChanged(const Notification& notification) {
    std::lock_guard lock(mutex_);
    if (!deviceUapi_ || status_ == VPNStatus::disconnecting || status_ == VPNStatus::disconnected) return;
    std::vector<std::string> keys = {"nil"};
    if (const auto it = notification.userInfo.find("changedKeys"); it != notification.userInfo.end()) {
        if (const auto* list = std::any_cast<std::vector<std::string>>(&it->second)) keys = *list;
    }
    const auto newRoute = DefaultRoute::read(options_.tools);
    if (helper_ != nullptr) {
        helper_->logDebug("WG - routesChanged: " + listText(keys));
        helper_->logDebug("WG - current route: " + routeText(currentRoute_));
        helper_->logDebug("WG - new route: " + routeText(newRoute));
    }
    if (currentRoute_ == newRoute) {
        if (helper_ != nullptr) helper_->logDebug("WG - current route is identical to new route. Ignoring");
        return;
    }
    if (helper_ != nullptr) helper_->logDebug("WG - current route is not identical to new route. Continuing");
    if (newRoute && newRoute->gateway) {
        if (const auto failure = setRoutes(newRoute)) {
            if (helper_ != nullptr) helper_->logError("WG - setting routes: " + *failure);
            if (status_ == VPNStatus::connected) {
                setStatus(VPNStatus::dead);
                if (helper_ != nullptr) helper_->vpnTunnelDead();
            }
        } else {
            if (helper_ != nullptr) helper_->logDebug("WG - trying to set routes succeeded");
            originalRoute_ = newRoute;
            if (status_ == VPNStatus::dead) {
                setStatus(VPNStatus::revived);
                if (helper_ != nullptr) helper_->vpnTunnelRevived();
            }
        }
    } else {
        if (helper_ != nullptr) helper_->logError("WG - no gateway");
        if (status_ == VPNStatus::connected) {
            setStatus(VPNStatus::dead);
            if (helper_ != nullptr) helper_->vpnTunnelDead();
        }
    }
}

void Wireguard::startWatchers(std::uint64_t generation) {
    watchers_.emplace_back([this, generation] { handshakeWatcher(generation); });
    watchers_.emplace_back([this, generation] { socketWatcher(generation); });
}

bool Wireguard::sleepFor(std::chrono::milliseconds interval, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, interval, [&] { return generation_ != generation; });
    return generation_ == generation && deviceUapi_ != nullptr;
}

void Wireguard::joinFinishedWatchers() {
    // Watchers of a stopped tunnel end at once (their sleep is woken); joining them here keeps threads from
    // piling up over many starts. A watcher never joins itself: it ends through its own return.
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        if (status_ != VPNStatus::disconnected) return;
        finished.swap(watchers_);
    }
    for (auto& watcher : finished) {
        if (watcher.get_id() == std::this_thread::get_id()) {
            watcher.detach();
        } else {
            watcher.join();
        }
    }
}

void Wireguard::handshakeWatcher(std::uint64_t generation) {
    const auto interval = options_.handshakeInterval;
    if (!sleepFor(interval, generation)) return;
    {
        std::lock_guard lock(mutex_);
        if (generation_ != generation) return;
        status_ = VPNStatus::revived;  // silently: the first look comes one interval later
        if (helper_ != nullptr) helper_->logInfo("WG status: revived");
    }
    std::string lastHandshake;
    std::int64_t misses = 0;
    while (sleepFor(interval, generation)) {
        std::map<std::string, std::string> pairs;
        {
            // Under the lock so a stop cannot take the device away mid-exchange; one exchange is quick.
            std::lock_guard lock(mutex_);
            if (generation_ != generation || !deviceUapi_) return;
            pairs = DeviceUAPI::parseUAPIResponse(deviceUapi_->get());
        }
        const auto it = pairs.find("last_handshake_time_sec");
        const std::string handshake = it == pairs.end() ? std::string() : it->second;
        misses = (handshake.empty() || handshake == lastHandshake) ? misses + 1 : 0;
        lastHandshake = handshake;
        const bool alive = misses < static_cast<std::int64_t>(options_.handshakeMaxFails);

        std::lock_guard lock(mutex_);
        if (generation_ != generation) return;
        const bool change = status_ == VPNStatus::dead      ? alive
                            : status_ == VPNStatus::revived ? !alive
                                                            : true;
        if (change) {
            setStatus(alive ? VPNStatus::revived : VPNStatus::dead);
            if (helper_ != nullptr) alive ? helper_->vpnTunnelRevived() : helper_->vpnTunnelDead();
        }
        if (helper_ != nullptr) helper_->logVerbose("WG - no handshake count " + std::to_string(misses));
    }
}

void Wireguard::socketWatcher(std::uint64_t generation) {
    while (sleepFor(options_.socketInterval, generation)) {
        std::lock_guard lock(mutex_);
        if (generation_ != generation || !deviceUapi_) return;
        std::error_code ec;
        if (std::filesystem::exists(deviceUapi_->socketPath(), ec)) continue;
        if (helper_ != nullptr) {
            helper_->logInfo("WG - interface " + deviceUapi_->interfaceName() + " was externaly removed.");
        }
        deviceDeletedExternaly();
        return;
    }
}

}  // namespace hv::helper
