#include "helper/Wireguard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "helper/Command.h"
#include "helper/HandshakeWatch.h"
#include "helper/StallWatch.h"
#include "helper/VPNObserver.h"
#include "ipc/Connection.h"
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

// The only names this helper gives its devices: utun and a unit number.
bool isTunnelName(const std::string& name) {
    return name.size() > 4 && name.size() <= 8 && name.rfind("utun", 0) == 0 &&
           name.find_first_not_of("0123456789", 4) == std::string::npos;
}

// Whether a default route other than through `tunnels` holds the place (the metric) of `route`: then that
// route is the machine's own now, and `route` must not be put back over it or beside it.
bool placeTaken(const DefaultRoute& route, const SystemTools& tools,
                const std::vector<std::string>& tunnels) {
    for (const auto& other : DefaultRoute::readAll(tools, tunnels)) {
        if (other.effectiveMetric() == route.effectiveMetric()) return true;
    }
    return false;
}

// Whether `address` is one of this machine's own: a tunnel to it would carry nothing, as its packets never
// leave the machine.
bool isOwnAddress(const std::string& address) {
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr;
        }
    }
    ::freeifaddrs(list);
    return found;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    if (!object[key].is_string()) return std::string();  // present but not text: fails every check
    return object[key].get<std::string>();
}

}  // namespace

Wireguard::Wireguard(UserDefaults& state, DnsBackend& dns, WireguardOptions options,
                     NotificationCenter& center)
    : state_(state),
      options_(std::move(options)),
      center_(center),
      dns_(dns, state, nullptr, options_.tools),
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

std::string Wireguard::description() const {
    std::lock_guard lock(mutex_);
    std::string text = "status: " + std::string(toString(status_)) + "\n";
    if (!deviceUapi_ || deviceUapi_->interfaceName().empty()) return text;
    const auto reply = deviceUapi_->send("get=1\n");
    return text + DeviceUAPI::describe(deviceUapi_->interfaceName(), reply, std::time(nullptr));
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

std::vector<std::string> Wireguard::serverFallbackRoute(const char* action, const std::string& server) {
    return {"route", action, "unreachable", server, "metric", "4294967295"};
}

std::pair<std::size_t, std::string> Wireguard::ipBatch(const std::vector<std::vector<std::string>>& lines,
                                                       bool route) {
    std::string input;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& word : lines[i]) {
            // One word each: a blank or a line break would change what ip runs.
            const bool plain = !word.empty() && std::none_of(word.begin(), word.end(), [](unsigned char c) {
                return c <= ' ' || c == 0x7F || c == '"' || c == '\\' || c == '#';
            });
            if (!plain) return {i + 1, {}};
            input += word + " ";
        }
        input += "\n";
    }
    const auto result =
        Command(options_.tools.ip, {"-4", "-batch", "-"}, Command::defaultTimeout, input).run();
    if (!result) return {1, {}};  // the tool could not be started: nothing ran, nothing to report
    if (result->succeeded()) return {0, result->standardOutput};
    // "Command failed -:N" names the line; without it (a time-out) the first line counts as failed.
    std::size_t failed = 1;
    if (const auto at = result->standardError.rfind("Command failed -:"); at != std::string::npos) {
        const auto number = std::strtoul(result->standardError.c_str() + at + 17, nullptr, 10);
        if (number >= 1 && number <= lines.size()) failed = number;
    }
    if (helper_ != nullptr) {
        helper_->logError(
            std::string(route ? "WG - Route failed with code: " : "WG - Ifconfig failed with code: ") +
            std::to_string(result->status));
        helper_->logVerbose("args: " + listText(lines[failed - 1]) + " stdOut: " + result->standardOutput +
                            " stdErr: " + result->standardError);
    }
    return {failed, result->standardOutput};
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
        std::unique_lock lock(mutex_);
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
        reason = start(settings, lock);
        if (status_ != VPNStatus::connecting) {
            // Stopped while it waited for the first handshake: the stop has put everything back.
            if (helper_ != nullptr) helper_->vpnStarted(reason.value_or("stopped while starting"));
            return;
        }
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
std::optional<std::string> Wireguard::start(const VPNSettings& settings, std::unique_lock<std::mutex>& lock) {
    recoverSaved();
    // The routes of an earlier tunnel are not this one's: a start that fails before it has read the default
    // route leaves none to put back.
    originalRoute_.reset();
    serverGateway_.reset();
    currentRoute_.reset();
    if (isOwnAddress(settings.serverIp))
        return "the server " + settings.serverIp + " is an address of this machine";

    currentVPNSettings_ = settings;
    deviceUapi_ = std::make_shared<DeviceUAPI>(
        options_.basePath, DeviceUAPI::locateWireguardGo(options_.wireguardGoPath), "", helper_);
    // Recorded before it exists: a helper killed while the device starts leaves no device nobody knows of.
    if (!deviceUapi_->start(
            [this](const std::string& name, bool created) { recordInterface(name, created); }))
        return "unable to create wireguard device";
    const std::string name = deviceUapi_->interfaceName();

    // Address, state, MTU and the read of the default route in one process: each spawn costs milliseconds.
    if (helper_ != nullptr) helper_->logDebug("WG - Configuring network");
    const auto mtu = std::to_string(settings.mtu.value_or(VPNSettings::defaultMtu));
    if (helper_ != nullptr) helper_->logDebug("WG - Configuring MTU: " + mtu);
    const auto [failed, output] = ipBatch({{"addr", "add", settings.peerIp, "dev", name},
                                           {"link", "set", "dev", name, "up"},
                                           {"route", "show", "default"}},
                                          false);
    if (failed == 1) return "Ifconfig alias failed.";
    if (failed == 2) return "Ifconfig up failed.";

    const auto physical = failed == 0 ? DefaultRoute::parse(output) : std::nullopt;
    if (helper_ != nullptr) helper_->logDebug("WG - Originalt Route: " + routeText(physical));
    if (auto failure = setRoutes(physical)) return failure;

    if (helper_ != nullptr) helper_->logDebug("WG - Configuring DNS: " + listText(settings.dnsServers));
    dns_.updateDNS(settings.dnsServers, {}, name);

    if (helper_ != nullptr) helper_->logDebug("WG - Configuring wireguard");
    const auto reply = deviceUapi_->set(settings.uapiConfiguration());
    if (helper_ != nullptr) helper_->logDebug("WG - Response: " + reply);
    const auto number = DeviceUAPI::parseErrno(reply);
    // Only now: wireguard-go's background process sets its default MTU on the device when it starts, and its
    // first answer on the socket comes after that.
    if (ipBatch({{"link", "set", "dev", name, "mtu", mtu}}, false).first != 0) return "Ifconfig mtu failed.";
    if (number && *number != 0) {
        startWatchers(++generation_);
        return DeviceUAPI::errnoFailureReason(*number);
    }
    // A device is up before any handshake: until the server has answered one, nothing passes, and calling
    // the tunnel started would be a failure reported as success.
    if (!awaitFirstHandshake(lock)) {
        return "no handshake with the server within " +
               std::to_string(options_.firstHandshakeTimeout.count()) + " ms";
    }
    startWatchers(++generation_);
    return std::nullopt;
}

bool Wireguard::awaitFirstHandshake(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + options_.firstHandshakeTimeout;
    const auto generation = generation_;
    if (helper_ != nullptr) helper_->logDebug("WG - Waiting for the first handshake");
    while (generation_ == generation && status_ == VPNStatus::connecting && deviceUapi_) {
        const auto pairs = DeviceUAPI::parseUAPIResponse(deviceUapi_->get());
        const auto it = pairs.find("last_handshake_time_sec");
        if (it != pairs.end() && !it->second.empty() && it->second != "0") return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The lock is let go meanwhile, so a stop or a status question is not held up by the wait.
        wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return generation_ != generation; });
    }
    return false;
}

// `defaultRoute` is the physical default route. Every route is set with `replace`: a route left by an
// earlier device or through an earlier gateway is overwritten, and none has to be deleted first.
std::optional<std::string> Wireguard::setRoutes(const std::optional<DefaultRoute>& defaultRoute,
                                                const std::optional<DefaultRoute>& putBack) {
    if (!deviceUapi_ || !currentVPNSettings_) return "DeviceName or vpnSettings missing. Can't continue.";
    if (!defaultRoute || !defaultRoute->gateway) return "Unable to determine default gateway";
    const std::string name = deviceUapi_->interfaceName();
    const std::string server = currentVPNSettings_->serverIp + "/32";
    // Saved before any route changes, so a helper killed on the way leaves what to put back and which host
    // route to take away.
    originalRoute_ = putBack.value_or(*defaultRoute);
    serverGateway_ = defaultRoute->gateway;
    saveOriginalRoute(*originalRoute_, *serverGateway_);
    std::vector<std::string> serverRoute = {"route", "replace", server, "via", *defaultRoute->gateway};
    if (defaultRoute->device && isInterfaceName(*defaultRoute->device)) {
        serverRoute.insert(serverRoute.end(), {"dev", *defaultRoute->device});
    }
    currentRoute_ = DefaultRoute{std::nullopt, name, std::nullopt, "default", "default"};
    // Two halves that are more specific than any default route, so the tunnel wins without deleting it; the
    // host route keeps the server reachable through the physical gateway. The tunnel's own default route
    // goes in at metric 0: it replaces a static default route there, and goes in ahead of a network
    // manager's route at a higher metric, which stays where it is. Its failure is not the start's.
    // Behind the host route, at the last metric, the server is unreachable: when a link that goes down takes
    // the host route along, the tunnel's own packets fail at once instead of going into the tunnel (and
    // reaching the server from inside it, which would move the server's view of this peer there).
    const auto [failed, output] = ipBatch({{"route", "replace", "0.0.0.0/1", "dev", name},
                                           {"route", "replace", "128.0.0.0/1", "dev", name},
                                           serverRoute,
                                           {"route", "replace", "default", "dev", name},
                                           serverFallbackRoute("replace", server)},
                                          true);
    if (failed == 1) return "Setting lower Route failed (0.0.0.0/1).";
    if (failed == 2) return "Setting upper Route failed (128.0.0.0/1).";
    if (failed == 3) return "Route set gateway failed.";
    return std::nullopt;
}

std::vector<std::string> Wireguard::recordedInterfaces() const {
    std::vector<std::string> names;
    const auto saved = state_.object(createdInterfacesKey);
    if (!saved || !saved->is_array()) return names;
    for (const auto& n : *saved) {
        // Names become socket paths: only the names this helper gives its devices.
        if (n.is_string() && isTunnelName(n.get<std::string>())) names.push_back(n.get<std::string>());
    }
    return names;
}

void Wireguard::removeAllInterfaces() {
    if (helper_ != nullptr) helper_->logDebug("WG - Removing all interfaces");
    // Only devices this helper made: other programs' WireGuard devices share the socket folder. Each removal
    // waits until its wireguard-go has ended, so the new device gets the lowest free name and the listening
    // port, and the old one's routes are gone before new ones are set.
    const auto names = recordedInterfaces();
    for (const auto& name : names) DeviceUAPI::remove(options_.basePath, name);
    if (state_.hasStoredValue(createdInterfacesKey)) {
        state_.remove(createdInterfacesKey);
        state_.synchronize();
    }
}

void Wireguard::recoverSaved() {
    restoreSavedRoute();  // before the devices go: their routes may be the only default route left
    removeAllInterfaces();
    dns_.restoreDNS();  // DNS left saved by a helper that died with a tunnel up comes back first
}

void Wireguard::recover() {
    std::lock_guard lock(mutex_);
    if (status_ == VPNStatus::disconnected) recoverSaved();
}

void Wireguard::saveOriginalRoute(const DefaultRoute& route, const std::string& serverGateway) {
    nlohmann::json saved = {{"gateway", route.gateway.value_or("")},
                            {"serverIp", currentVPNSettings_->serverIp},
                            {"serverGateway", serverGateway}};
    if (route.device) saved["device"] = *route.device;
    if (route.protocol) saved["protocol"] = *route.protocol;
    if (route.source) saved["source"] = *route.source;
    if (route.metric) saved["metric"] = *route.metric;
    state_.set(originalRouteKey, saved);
    state_.synchronize();
}

// A helper that died with its tunnel up left the default route on its device, which goes away with the
// device: put the saved one back first, and take the route to that tunnel's server away. Only where no other
// default route holds its place: a network manager's route that is still there (or came since) is the right
// one.
void Wireguard::restoreSavedRoute() {
    const auto saved = state_.object(originalRouteKey);
    if (!saved) return;
    // Forgotten only once it is back: a helper killed on the way leaves it saved for the next one, which
    // finds it in its place (a route at its metric) and does not put it there twice.
    const auto forget = [this] {
        state_.remove(originalRouteKey);
        state_.synchronize();
    };

    DefaultRoute route{stringMember(*saved, "gateway"), std::nullopt, std::nullopt, "default", "default"};
    route.device = stringMember(*saved, "device");
    route.protocol = stringMember(*saved, "protocol");
    route.source = stringMember(*saved, "source");
    const auto server = stringMember(*saved, "serverIp").value_or("");
    bool valid = saved->is_object() && route.gateway && isIPv4Address(server);
    if (saved->contains("metric")) {
        const auto& metric = (*saved)["metric"];
        valid = valid && metric.is_number_unsigned() && metric.get<std::uint64_t>() <= UINT32_MAX;
        if (valid) route.metric = static_cast<std::uint32_t>(metric.get<std::uint64_t>());
    }
    if (!valid || route.restoreArguments().empty()) {
        if (helper_ != nullptr) helper_->logError("WG - The saved default route is not valid; not restored");
        forget();
        return;
    }
    if (helper_ != nullptr)
        helper_->logDebug("WG - Restoring the saved default route: " + route.shortDescription());
    // The host route went through the gateway it was last set through (a file of an older helper names none:
    // then the route's own).
    auto serverGateway = stringMember(*saved, "serverGateway");
    if (!serverGateway || !isIPv4Address(*serverGateway)) serverGateway = route.gateway;
    const bool restored =
        placeTaken(route, options_.tools, recordedInterfaces()) || route.restore(options_.tools);
    ip({"-4", "route", "del", server + "/32", "via", *serverGateway}, true);
    ip(serverFallbackRoute("del", server + "/32"), true);
    if (restored) {
        forget();
    } else if (helper_ != nullptr) {
        helper_->logError("WG - The saved default route could not be put back; kept for the next try");
    }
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
    // without one; the tunnel's own routes go with its interface. Only when the tunnel's route took its
    // place: a network manager's route at a higher metric is still there, and stays exactly as it is.
    const std::string name = deviceUapi_ ? deviceUapi_->interfaceName() : std::string();
    bool restored = true;
    if (originalRoute_ && !placeTaken(*originalRoute_, options_.tools, {name})) {
        restored = originalRoute_->restore(options_.tools);
    }
    if (settings && serverGateway_) {
        ip({"-4", "route", "del", settings->serverIp + "/32", "via", *serverGateway_}, true);
    }
    if (settings) ip(serverFallbackRoute("del", settings->serverIp + "/32"), true);
    originalRoute_.reset();
    serverGateway_.reset();
    currentRoute_.reset();
    // A route that could not go back stays saved: the next start, stop or helper tries again.
    if (restored) {
        state_.remove(originalRouteKey);
        state_.synchronize();
    } else if (helper_ != nullptr) {
        helper_->logError("WG - the original default route could not be put back; kept for the next try");
    }
    if (deviceUapi_) {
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
            // A helper killed with its tunnel up left it in place: the application stops it through us.
            recoverSaved();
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

// The tunnel's own default route must still be the one in use, and the physical default route (the lowest
// one not through the tunnel) must still be the one the server route goes through. When the tunnel's route
// replaced a physical route at the same metric, that route is hidden while the tunnel is up.
void Wireguard::routesChanged(const Notification& notification) {
    std::lock_guard lock(mutex_);
    if (!deviceUapi_ || status_ == VPNStatus::disconnecting || status_ == VPNStatus::disconnected) return;
    std::vector<std::string> keys = {"nil"};
    if (const auto it = notification.userInfo.find("changedKeys"); it != notification.userInfo.end()) {
        if (const auto* list = std::any_cast<std::vector<std::string>>(&it->second)) keys = *list;
    }
    const std::string name = deviceUapi_->interfaceName();
    // A device that ended takes its routes along; that is the device's end, not a change of the network.
    if (!deviceUapi_->isReachable()) {
        if (helper_ != nullptr) helper_->logInfo("WG - interface " + name + " was externaly removed.");
        deviceDeletedExternaly();
        return;
    }
    const auto newRoute = DefaultRoute::read(options_.tools);
    const auto physical = DefaultRoute::read(options_.tools, {name});
    if (helper_ != nullptr) {
        helper_->logDebug("WG - routesChanged: " + listText(keys));
        helper_->logDebug("WG - current route: " + routeText(currentRoute_));
        helper_->logDebug("WG - new route: " + routeText(newRoute));
    }
    // The tunnel's route took the place of a physical route at metric 0: that one is hidden, not gone, and
    // stays the one to put back while the server is reached through another, unless a new route at metric 0
    // has taken the tunnel's place.
    const bool hidden = originalRoute_ && originalRoute_->effectiveMetric() == 0;
    // A link that went down took the server's route along, and the same default route coming back with it
    // does not bring that route back: without it the tunnel's own packets would go into the tunnel.
    if (currentRoute_ == newRoute && (physical == originalRoute_ || hidden) && serverRouted()) {
        if (helper_ != nullptr) helper_->logDebug("WG - current route is identical to new route. Ignoring");
        return;
    }
    if (helper_ != nullptr) helper_->logDebug("WG - current route is not identical to new route. Continuing");
    if (physical && physical->gateway) {
        const auto putBack = hidden && physical->effectiveMetric() != 0 ? originalRoute_ : physical;
        if (const auto failure = setRoutes(physical, putBack)) {
            if (helper_ != nullptr) helper_->logError("WG - setting routes: " + *failure);
            if (status_ == VPNStatus::connected) {
                setStatus(VPNStatus::dead);
                if (helper_ != nullptr) helper_->vpnTunnelDead();
            }
        } else {
            if (helper_ != nullptr) helper_->logDebug("WG - trying to set routes succeeded");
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

bool Wireguard::serverRouted() {
    if (!currentVPNSettings_) return true;
    const auto result =
        Command(options_.tools.ip, {"-4", "route", "show", "exact", currentVPNSettings_->serverIp + "/32"})
            .run();
    // A route list that cannot be read changes nothing. The unreachable route behind it does not count.
    if (!result || !result->succeeded()) return true;
    std::istringstream lines(result->standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.rfind("unreachable ", 0) != 0) return true;
    }
    return false;
}

void Wireguard::startWatchers(std::uint64_t generation) {
    watchers_.emplace_back([this, generation] { handshakeWatcher(generation); });
    watchers_.emplace_back([this, generation] { socketWatcher(generation); });
}

bool Wireguard::sleepFor(std::chrono::milliseconds interval, std::uint64_t generation) {
    return sleepUntil(std::chrono::steady_clock::now() + interval, generation);
}

bool Wireguard::sleepUntil(std::chrono::steady_clock::time_point until, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return generation_ != generation; });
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

namespace {

std::uint64_t counter(const std::map<std::string, std::string>& pairs, const char* key) {
    const auto it = pairs.find(key);
    return it == pairs.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

}  // namespace

// Two watches in one loop, on one look at the device: the handshake's age every handshake interval, and the
// traffic counters every stall interval, which tell a server that stopped answering in seconds.
void Wireguard::handshakeWatcher(std::uint64_t generation) {
    using Clock = std::chrono::steady_clock;
    const auto interval = options_.handshakeInterval;
    const auto begun = Clock::now();
    const auto revivedAt = begun + interval;  // the silent move to revived
    bool revivedSet = false;
    auto nextPass = revivedAt + interval;
    auto nextLook = begun + options_.stallInterval;
    HandshakeWatch watch(options_.handshakeMaxFails);
    StallWatch stall(options_.stallTimeout);
    while (sleepUntil(std::min(nextLook, revivedSet ? nextPass : revivedAt), generation)) {
        // What one pass has to say reaches the application in one write: one wake-up there, not one a line.
        const ipc::Connection::SendBatch together;
        const auto now = Clock::now();
        if (!revivedSet && now >= revivedAt) {
            revivedSet = true;
            std::lock_guard lock(mutex_);
            if (generation_ != generation) return;
            // Silently: the first look at the handshake comes one interval later. A tunnel the traffic
            // watch found stalled stays dead.
            if (!stall.stalled()) {
                status_ = VPNStatus::revived;
                if (helper_ != nullptr) helper_->logInfo("WG status: revived");
            }
        }
        const bool handshakePass = revivedSet && now >= nextPass;
        const bool look = now >= nextLook;
        if (!handshakePass && !look) continue;

        std::map<std::string, std::string> pairs;
        {
            // Under the lock so a stop cannot take the device away mid-exchange; one exchange is quick.
            std::lock_guard lock(mutex_);
            if (generation_ != generation || !deviceUapi_) return;
            // The traffic look between handshake passes reads quietly: a line every two seconds would wake
            // the application, which relays the helper's log, for nothing.
            pairs = DeviceUAPI::parseUAPIResponse(handshakePass ? deviceUapi_->get()
                                                                : deviceUapi_->send("get=1\n"));
        }

        std::lock_guard lock(mutex_);
        if (generation_ != generation) return;
        const bool wasStalled = stall.stalled();
        if (look) {
            nextLook = now + options_.stallInterval;
            if (pairs.count("rx_bytes") && pairs.count("tx_bytes"))
                stall.pass(now, counter(pairs, "rx_bytes"), counter(pairs, "tx_bytes"));
        }
        std::optional<HandshakePass> pass;
        if (handshakePass) {
            nextPass = now + interval;
            const auto it = pairs.find("last_handshake_time_sec");
            pass = watch.pass(status_, it == pairs.end() ? std::string() : it->second, stall.stalled());
        } else if (stall.stalled() != wasStalled) {
            pass = watch.decide(status_, stall.stalled());
        }
        if (helper_ != nullptr && stall.stalled() != wasStalled) {
            helper_->logInfo(stall.stalled() ? "WG - the server has not answered for " +
                                                   std::to_string(options_.stallTimeout.count()) + " ms"
                                             : "WG - the server answers again");
        }
        if (!pass) continue;
        if (pass->changed) setStatus(pass->status);
        if (helper_ != nullptr) {
            if (pass->reportDead) helper_->vpnTunnelDead();
            if (pass->reportRevived) helper_->vpnTunnelRevived();
            if (handshakePass)
                helper_->logVerbose("WG - no handshake count " + std::to_string(watch.misses()));
        }
    }
}

void Wireguard::socketWatcher(std::uint64_t generation) {
    while (sleepFor(options_.socketInterval, generation)) {
        std::lock_guard lock(mutex_);
        if (generation_ != generation || !deviceUapi_) return;
        // A deleted socket, a vanished interface and a socket nobody serves (wireguard-go was killed) all
        // mean the device is gone.
        if (deviceUapi_->isReachable()) continue;
        if (helper_ != nullptr) {
            helper_->logInfo("WG - interface " + deviceUapi_->interfaceName() + " was externaly removed.");
        }
        deviceDeletedExternaly();
        return;
    }
}

}  // namespace hv::helper
