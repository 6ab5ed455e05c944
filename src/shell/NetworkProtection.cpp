/*
 * Wires the Wi-Fi rules and the unsecured-network components to the application through three
 * adapters, each holding a reference back to the owner. The Wi-Fi watcher feeds the rule actions,
 * which connect or disconnect through one adapter; the warning and the reconnect manager reach the
 * application through the other two. The adapters read the delegate afresh on each call, so it can
 * be attached late, and calls that need it do nothing or give an empty answer while it is null.
 * The parts keep raw pointers to one another, so the order of construction and destruction
 * matters.
 */
#include "shell/NetworkProtection.h"

#include "analytics/ConnectionEvents.h"
#include "api/core/API.h"
#include "api/model/Caches.h"
#include "foundation/AppNotificationName.h"
#include "foundation/CacheLocationResolver.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/NotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/Locations.h"

namespace hv::app {

// What a Wi-Fi rule does: a new Best location or a disconnect through the delegate.
class NetworkProtection::RuleTarget : public connection::HotspotRuleTarget {
  public:
    explicit RuleTarget(NetworkProtection& owner) : owner_(owner) {}
    vpncore::VpnConnectionStatus vpnStatus() const override { return owner_.vpnStatus(); }
    void trackHotspotConnectionAttempt() override {
        // The event describes the location stored as connected, not the Best location that a rule
        // may connect to.
        analytics::ConnectionAttemptEvent(analytics::ConnectionType::specificServer,
                                          analytics::ConnectionSource::hotspotProtection,
                                          owner_.connectedLocationTrackingInfo())
            .track();
    }
    void connectToBestLocation() override {
        if (owner_.delegate_)
            owner_.delegate_->performConnect(std::make_shared<LocationSmart>(),
                                             ConnectionInitiator::smartRule);
    }
    void disconnect() override {
        if (owner_.delegate_) owner_.delegate_->performDisconnect();
    }

  private:
    NetworkProtection& owner_;
};

// The reconnection after the unsecured-network fix: the selected location's servers, asked for as a connect
// request asks for them, handed to the connection manager.
class NetworkProtection::Reconnection : public connection::ReconnectTarget {
  public:
    explicit Reconnection(NetworkProtection& owner) : owner_(owner) {}
    vpncore::VpnConnectionStatus vpnStatus() const override { return owner_.vpnStatus(); }
    void disconnect() override {
        // Goes straight to the connection control, whereas a Wi-Fi rule disconnects through the
        // delegate's performDisconnect.
        if (owner_.delegate_) owner_.delegate_->vpnConnection().disconnect(nullptr);
    }
    const void* statusPoster() const override {
        return owner_.delegate_ ? owner_.delegate_->vpnConnection().statusPoster() : nullptr;
    }
    void connectToSelectedLocation(vpncore::VPNProtocol vpnProtocol) override {
        if (!owner_.delegate_ || !owner_.delegate_->currentSelectedLocation) return;
        // The callback keeps its own copy of this pointer, so a selection changed while the
        // request runs does not pair the new location with the old location's servers.
        auto location = owner_.delegate_->currentSelectedLocation;
        // A protocol whose raw value has no API counterpart falls back to IKEv2, so the servers
        // can still be asked for.
        const auto protocol =
            api::apiProtocolFromRawValue(vpncore::rawValue(vpnProtocol)).value_or(api::APIProtocol::ikev2);
        auto& api = owner_.deps_.api ? *owner_.deps_.api : api::API::shared();
        // The answer may come after this object is destroyed. The weak pointer expires together
        // with alive_, and the callback tests it before it touches owner_. The delegate is tested
        // again as well, because it may have been detached while the request ran.
        std::weak_ptr<bool> alive = alive_;
        auto onServers = [this, alive, location](api::Result<api::ServerList> result) {
            if (!alive.lock() || !owner_.delegate_) return;
            if (!result.ok()) {
                HV_LOG_DEBUG("API call failed");
                return;
            }
            owner_.delegate_->vpnConnection().connect(
                result.value(), location, ConnectionInitiator::user,
                [](const std::optional<ConnectFailure>&) { HV_LOG_DEBUG("VPN reconnected"); });
        };
        // A city is looked up by its name, any other kind by country code below. The pointer casts
        // here are unchecked, so kind() must tell the real class of the location.
        if (location->kind() == LocationProtocol::Kind::city) {
            const auto& city = std::static_pointer_cast<LocationCity>(location)->cityRecord;
            return api.getCityServers(city->name, protocol, onServers);
        }
        // Filled only for a country in the streaming group, where the service narrows the search.
        // A country of another group, for example, is asked for with an empty id, by its code and
        // profile alone.
        std::optional<std::int64_t> serviceId;
        if (location->kind() == LocationProtocol::Kind::country &&
            location->group() == api::LocationGroup::streaming)
            serviceId = std::static_pointer_cast<LocationCountry>(location)->country->serviceId;
        api.getLocationServers(location->countryCode(), protocol, serverProfile(location->category()),
                               serviceId, onServers);
    }

  private:
    NetworkProtection& owner_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The delegate's vulnerable-network flag (each change makes the popover choose its screen again), the status
// icon and the settings window.
class NetworkProtection::Shell : public connection::UnsecuredNetworkShell {
  public:
    explicit Shell(NetworkProtection& owner) : owner_(owner) {}
    void setVulnerableNetworkDetected(bool detected) override {
        if (!owner_.delegate_) return;
        // The flag is stored before the notification is posted, so an observer that reads it in
        // response sees the new value.
        owner_.delegate_->isRFC1918VulnerableNetworkDetected = detected;
        owner_.center().post(UI::updateNecesaey);
    }
    std::optional<connection::StatusIconState> statusIconState() const override {
        return owner_.delegate_ ? owner_.delegate_->statusIconState() : std::nullopt;
    }
    void setStatusIconState(connection::StatusIconState state) override {
        if (owner_.delegate_) owner_.delegate_->setStatusIconState(state);
    }
    bool isDetachedWindowOpen() const override {
        // A missing delegate and a missing status bar both count as no open window.
        const auto* statusbar = owner_.delegate_ ? owner_.delegate_->appStatusbar().get() : nullptr;
        return statusbar && statusbar->isDetachedWindowOpen();
    }
    bool isPopoverShown() const override {
        return owner_.deps_.isPopoverShown && owner_.deps_.isPopoverShown();
    }
    void showPreferences(int tab) override {
        if (owner_.delegate_ && owner_.delegate_->appStatusbar())
            owner_.delegate_->appStatusbar()->showPreferences(tab);
    }
    void updateMainView() override { owner_.center().post(UI::updateNecesaey); }

  private:
    NetworkProtection& owner_;
};

// Members are built in the order the header declares them, not in the order of this list.
// ruleTarget_ must stay declared above hotspotActions_, which takes its raw pointer, and deps_
// above everything that reads it. The adapters' constructors only store the reference to this
// object, so it does not matter that it is still unfinished.
NetworkProtection::NetworkProtection(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      ruleTarget_(std::make_unique<RuleTarget>(*this)),
      reconnection_(std::make_unique<Reconnection>(*this)),
      shell_(std::make_unique<Shell>(*this)),
      hotspotActions_({deps_.settings, deps_.notifications, nullptr, ruleTarget_.get()}) {
    // The watcher starts watching when made; the rules ask it whether the machine is still on a network.
    wlanStatus_ =
        std::make_unique<connection::HotspotStatusHelper>(connection::HotspotStatusHelper::Dependencies{
            deps_.wifi, &hotspotActions_, deps_.settings, deps_.center, deps_.queue});
    // The watcher needs the rules and the rules need the watcher. The rules are made first,
    // without this question, and get it once the watcher exists. The lambda holds a raw pointer,
    // so wlanStatus_ must not be replaced later without setting it again.
    hotspotActions_.setIsConnectedTo(
        [helper = wlanStatus_.get()](const Hotspot& hotspot) { return helper->isConnected(hotspot); });
    // The notification delegate takes the centre by reference, so without a centre it is not made
    // and the pointer stays null.
    if (deps_.notifications) {
        notificationDelegate_ = std::make_unique<connection::NotificationDelegate>(
            *deps_.notifications, hotspotActions_, deps_.center);
    }
    detector_ = std::make_unique<connection::RFC1918NetworkDetector>(
        connection::RFC1918NetworkDetector::Dependencies{deps_.settings, deps_.center, nullptr});
    // The warning and the reconnect manager below keep raw pointers to their adapters. The
    // adapters are declared earlier in the class and are therefore destroyed later, which keeps
    // the pointers valid for as long as both live.
    warning_ = std::make_unique<connection::RFC1918NetworkNotification>(
        connection::RFC1918NetworkNotification::Dependencies{deps_.settings, deps_.center,
                                                             deps_.notifications, shell_.get(), nullptr});
    reconnectManager_ = std::make_unique<connection::RFC19189ReConnectManager>(
        connection::RFC19189ReConnectManager::Dependencies{reconnection_.get(), deps_.settings, deps_.center,
                                                           deps_.queue});
}

// Defined here because the adapter classes are complete only in this file, and unique_ptr needs
// the complete type to delete them.
NetworkProtection::~NetworkProtection() = default;

void NetworkProtection::applyCurrentNetworkRule() {
    // The Wi-Fi client may answer after this object is gone, so the callback checks its weak copy
    // of alive_ before using a member. Without a current hotspot no rule is applied.
    deps_.wifi->whenAnswered([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        if (const auto hotspot = wlanStatus_->getCurrentHotspot()) hotspotActions_.performAction(*hotspot);
    });
}

connection::UnsecuredNetworkShell& NetworkProtection::unsecuredNetworkShell() {
    return *shell_;
}

std::optional<analytics::StreamingPortalData> NetworkProtection::connectedLocationTrackingInfo() const {
    const auto id = deps_.settings->connectedLocationId();
    // The explicit return type keeps this a reference; a deduced one would make the lambda return
    // a copy of the list.
    CacheLocationResolver resolver(api::Caches::shared(), [this]() -> const DedicatedIPList& {
        return deps_.settings->dedicatedIPs().dedicatedIPs();
    });
    const auto location = id ? resolver.location(*id) : nullptr;
    // A stored id that cannot be resolved is treated like no id: the result is a present value
    // with default texts, not nullopt. A location that is found answers for itself.
    if (!location) return analytics::StreamingPortalData{};
    return location->trackingInfo();
}

NotificationCenter& NetworkProtection::center() const {
    return deps_.center ? *deps_.center : NotificationCenter::defaultCenter();
}

vpncore::VpnConnectionStatus NetworkProtection::vpnStatus() const {
    return deps_.vpnStatus ? deps_.vpnStatus() : vpncore::VpnConnectionStatus::disconnected;
}

}  // namespace hv::app
