// Connect and disconnect requests: the candidate servers by location kind, the dedicated-IP refresh and
// retry, the before-connect banner, and the connection manager's answer.
#include "analytics/ConnectionEvents.h"
#include "analytics/ServiceQualityEvent.h"
#include "api/model/Caches.h"
#include "foundation/AppNotificationName.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"

namespace hv::app {

namespace {

// Labels for the log line about an empty candidate list. The switch has no default, so a compiler
// that warns about unhandled enumerators points at a newly added category; a value outside the
// enum gives an empty string.
std::string categoryName(LocationCategory category) {
    switch (category) {
        case LocationCategory::smart:
            return "Best location";
        case LocationCategory::general:
            return "All locations";
        case LocationCategory::downloading:
            return "Downloading";
        case LocationCategory::streaming:
            return "Streaming";
        case LocationCategory::dedictatedIP:
            return "Dedicated IP";
    }
    return {};
}

}  // namespace

std::string AppDelegate::selectedProtocolRaw() const {
    return settings_->selectedProtocol();
}

// A stored protocol text that does not parse counts as IKEv2, so callers need no error path. The
// setting is read anew on each call, so a changed protocol takes effect with the next request.
api::APIProtocol AppDelegate::selectedProtocol() const {
    return api::apiProtocolFromRawValue(selectedProtocolRaw()).value_or(api::APIProtocol::ikev2);
}

void AppDelegate::postVpnStatusDidChange() {
    center_->post(std::string(rawValue(AppNotificationName::vpnStatusDidChange)), this);
}

// The preference counts as off while it is unset. The flag is written both ways, so a server
// object that was used with blocking on loses it once the preference is off. Other protocols'
// configurations stay untouched, and the list may hold null entries.
void AppDelegate::applyContentBlocking(api::Server& server) const {
    const bool blockContent = defaults_->boolean("privacySettingBlockContent").value_or(false);
    for (auto& configuration : server.configurations) {
        if (configuration && configuration->type == api::APIProtocol::wireguard)
            configuration->useRode = blockContent;
    }
}

bool AppDelegate::bannerBeforeConnect() const {
    const auto user = api_->user();
    return env_.banners && user && user->subscription.hasFeature(api::FeatureId::checkBannerBeforeConnect);
}

// The "before connect" banner, where the plan has it, decides whether the connection goes ahead.
void AppDelegate::connectPastBanner(std::function<void()> connect) {
    // Without a banner the connection starts before this call returns. With one it waits for the
    // window to close, and a close result other than "ok" ends the request here without a message.
    if (!bannerBeforeConnect()) return connect();
    env_.banners->show({BannerZones::Zone::beforeConnect,
                        settings_->currentChannelConfiguration().bannerZones._beforeConnect},
                       [connect = std::move(connect)](const std::string& closeResult) {
                           if (closeResult == "ok") connect();
                       });
}

// The manager may answer after this object is gone. As in the other callbacks, the lambda holds a
// raw this next to a weak pointer to alive_, and touches this only while that pointer still locks.
ConnectionControl::ConnectCompletion AppDelegate::connectCompletion() {
    return [this, alive = std::weak_ptr<bool>(alive_)](const std::optional<ConnectFailure>& failure) {
        if (alive.lock()) onConnectCompletion(failure);
    };
}

// Starts every connection in two steps: stop the current tunnel, then let dispatchConnect look up
// servers. The chosen location is stored before either step, so it stays selected even when the
// connection fails later.
void AppDelegate::performConnect(std::shared_ptr<AppLocation> location, ConnectionInitiator initiator) {
    HV_LOG_VERBOSE("performConnect(_:initiatedBy:)");
    // The null test comes first because checkLoginData is more than a test: with a signed-in user
    // and no stored token it signs the user out.
    if (!location || !checkLoginData()) return;
    setLastConnectionErrorMessage(std::nullopt);
    settings_->setSelectedLocation(location->cacheId());
    std::weak_ptr<bool> alive = alive_;
    // The number marks this request as the newest. If this one gets 5 and another location is
    // picked before the stop is done, the counter becomes 6 and the callback holding 5 does
    // nothing. It is taken before the disconnect call, so the callback has the right number even
    // if it runs at once.
    const std::uint64_t request = ++connectRequest_;
    // A stop or another location chosen while the previous tunnel goes down has the last word.
    env_.connection->disconnect(
        [this, alive, location, initiator, request](const std::optional<std::string>&) {
            // The outcome of the stop is not looked at: the new connection goes on with or without
            // an error text from the old one.
            if (alive.lock() && request == connectRequest_) dispatchConnect(location, initiator);
        });
}

// Turns the location's kind into one of three lookups: candidates for a dedicated IP, a server
// list, or a single server by id. It reads the request number without raising it, since it
// continues the request performConnect began; raising it here would cut off that request's own
// callbacks.
void AppDelegate::dispatchConnect(const std::shared_ptr<AppLocation>& location,
                                  ConnectionInitiator initiator) {
    const auto protocol = selectedProtocol();
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t request = connectRequest_;
    switch (location->kind()) {
        case LocationProtocol::Kind::dedicatedIP: {
            auto dip = std::static_pointer_cast<LocationDedicatedIP>(location);
            // A dedicated IP that is not valid never reaches the API. The message is set before
            // the notification goes out, so an observer that reads it then finds the new text.
            if (dip->dedicatedIP->status() != api::DedicatedIP::Status::valid) {
                setLastConnectionErrorMessage(expiredDIPConnectionText);
                postVpnStatusDidChange();
                return;
            }
            return dedicatedIPCandidates(dip, initiator);
        }
        case LocationProtocol::Kind::smart:
        case LocationProtocol::Kind::country:
        case LocationProtocol::Kind::city: {
            // Shared by the city and the country lookups. Only a good answer is tagged and cached;
            // a failed one is passed on as it is, so that generalConnectCompletion remains the one
            // place that deals with errors.
            auto onServers = [this, alive, location, initiator,
                              request](api::Result<api::ServerList> result) {
                if (!alive.lock() || request != connectRequest_) return;
                if (result.ok()) {
                    // The section is set before the cache gets the servers, so the entries carry
                    // the group they were requested for.
                    for (auto& server : result.value()) server->section = location->group();
                    api::Caches::shared().servers().add(result.value());
                }
                generalConnectCompletion(location, initiator, std::move(result));
            };
            // A city is looked up by its name alone; the server profile and the service id belong
            // to the other request below. The cast relies on kind() matching the object's real
            // class, as do the other static casts in this switch.
            if (location->kind() == LocationProtocol::Kind::city) {
                const auto& city = std::static_pointer_cast<LocationCity>(location)->cityRecord;
                return api_->getCityServers(city->name, protocol, onServers);
            }
            // Stays empty except for a country picked from the streaming group. A streaming
            // country whose serviceId is 7 is requested with 7, while the same country from the
            // general list is requested without an id.
            std::optional<std::int64_t> serviceId;
            if (location->kind() == LocationProtocol::Kind::country &&
                location->group() == api::LocationGroup::streaming) {
                serviceId = std::static_pointer_cast<LocationCountry>(location)->country->serviceId;
            }
            return api_->getLocationServers(location->countryCode(), protocol,
                                            serverProfile(location->category()), serviceId, onServers);
        }
        case LocationProtocol::Kind::server: {
            // The stored server is asked for again by id, because its configurations and DNS name
            // are replaced from the answer before connecting.
            auto single = std::static_pointer_cast<LocationServer>(location);
            return api_->getServer(
                single->server->id, protocol,
                [this, alive, single, initiator, request](api::Result<std::shared_ptr<api::Server>> result) {
                    if (alive.lock() && request == connectRequest_)
                        serverConnectCompletion(single, initiator, std::move(result));
                });
        }
    }
}

// Sends at most two candidate requests: the first one, and a second only if refreshing the stored
// dedicated IPs shows a change. Each of the three waits checks the request number again, so a stop
// or a newer choice ends the chain at whatever point it has reached.
void AppDelegate::dedicatedIPCandidates(const std::shared_ptr<LocationDedicatedIP>& location,
                                        ConnectionInitiator initiator) {
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t request = connectRequest_;
    const auto protocol = selectedProtocol();
    // The common end of both attempts. Servers from this lookup get the dedicated IP they were
    // requested for and its section; an error passes through unchanged.
    auto prepare = [this, alive, location, initiator, request](api::Result<api::ServerList> result) {
        if (!alive.lock() || request != connectRequest_) return;
        if (result.ok()) {
            for (auto& server : result.value()) {
                server->dedicatedIP = location->dedicatedIP;
                server->section = api::LocationGroup::dedictatedIP;
                applyContentBlocking(*server);
            }
        }
        generalConnectCompletion(location, initiator, std::move(result));
    };
    api_->getDedicatedIPCandidate(
        location->dedicatedIP, protocol,
        [this, alive, location, protocol, prepare, request](api::Result<api::ServerList> first) {
            if (!alive.lock() || request != connectRequest_) return;
            // A good first answer skips the refresh altogether, so the stored dedicated IPs are
            // updated only after a failure.
            if (first.ok()) return prepare(std::move(first));
            // The address may have moved: refresh the stored dedicated IPs once (the store announces the
            // refresh) and ask again only when one changed.
            auto firstFailure = std::make_shared<api::Result<api::ServerList>>(std::move(first));
            // The failure is held through a shared pointer so that the callback stays copyable and
            // can still move the result out when it is needed. The refresh's own result is not
            // read; only the list of changed IPs counts.
            settings_->dedicatedIPs().update(
                [this, alive, location, protocol, prepare, firstFailure, request](auto) {
                    if (!alive.lock() || request != connectRequest_) return;
                    // Nothing moved, so asking again would send the same question. The user gets
                    // the first error, not one from the refresh.
                    if (settings_->dedicatedIPs().changedIPs().empty())
                        return prepare(std::move(*firstFailure));
                    settings_->dedicatedIPs().showIpChanges();
                    // The second answer goes straight to prepare, so another failure ends the
                    // request instead of starting a new refresh.
                    api_->getDedicatedIPCandidate(location->dedicatedIP, protocol, prepare);
                });
        });
}

// Takes the answer of every list lookup and has three ends: an API error, an empty list, or a
// connection attempt. The first two post the VPN status change themselves, because the connection
// manager is never called and would have nothing to report.
void AppDelegate::generalConnectCompletion(const std::shared_ptr<AppLocation>& location,
                                           ConnectionInitiator initiator,
                                           api::Result<api::ServerList> result) {
    if (!result.ok()) {
        const auto& error = result.error();
        // Tracked for all API errors, also for rate limiting, which shows no message further down.
        analytics::ConnectionFailedEvent("API Error", api::describe(error), "").track();
        const bool rateLimited = api::isResponseError(error, api::ResponseError::Kind::rateLimited);
        // Only an error the service itself returned can say something about the account, so other
        // errors skip this block and go on to the general message.
        if (std::holds_alternative<api::ResponseError>(error)) {
            if (rateLimited || api::isResponseError(error, api::ResponseError::Kind::notReachable))
                center_->post(::hv::UI::updateNecesaey);
            handleDeviceRemoved(error);
            handleNotReachable(error);
            // The user is fetched again to learn whether the plan is now locked; notFoundRefresh
            // acts only in that case.
            if (api::isResponseError(error, api::ResponseError::Kind::notFound))
                updateUser([this](const api::Result<api::User>& user) { notFoundRefresh(user); });
        }
        // A rate-limited request leaves the message empty, as performConnect cleared it at the
        // start.
        if (!rateLimited) setLastConnectionErrorMessage(couldNotGetServerText);
        postVpnStatusDidChange();
        HV_LOG_ERROR("API cannot get best servers: " + api::describe(error));
        return;
    }
    auto& servers = result.value();
    // A successful answer may still hold no servers. It gets its own text, and the log names the
    // category and country that came back empty.
    if (servers.empty()) {
        setLastConnectionErrorMessage(noServersFoundText);
        postVpnStatusDidChange();
        HV_LOG_ERROR("VPN connection failed. Api returned no candidates! " +
                     categoryName(location->category()) + " " + location->countryCode());
        return;
    }
    HV_LOG_VERBOSE("API retrieved best servers: " + std::to_string(servers.size()));
    // The blocking preference is applied when the list arrives, before the banner. Changing it
    // while the banner is open does not affect this connection.
    for (auto& server : servers) {
        server->section = location->group();
        applyContentBlocking(*server);
    }
    std::weak_ptr<bool> alive = alive_;
    // A banner can stay open for a long time, so the number is compared once more when it closes.
    // The server vector is captured by value because the result it came from is gone by then.
    connectPastBanner([this, alive, servers, location, initiator, request = connectRequest_] {
        if (alive.lock() && request == connectRequest_)
            env_.connection->connect(servers, location, initiator, connectCompletion());
    });
}

// The counterpart of generalConnectCompletion for one server. Each error sets the same message
// here, rate limiting included, and the account checks again apply only to errors the service
// returned.
void AppDelegate::serverConnectCompletion(const std::shared_ptr<LocationServer>& location,
                                          ConnectionInitiator initiator,
                                          api::Result<std::shared_ptr<api::Server>> result) {
    if (!result.ok()) {
        const auto& error = result.error();
        if (std::holds_alternative<api::ResponseError>(error)) {
            handleDeviceRemoved(error);
            handleNotReachable(error);
            if (api::isResponseError(error, api::ResponseError::Kind::notFound))
                updateUser([this](const api::Result<api::User>& user) { notFoundRefresh(user); });
        }
        setLastConnectionErrorMessage(couldNotGetServerText);
        HV_LOG_ERROR("API was unable to update server: " + std::to_string(location->server->id) +
                     " reuslt:" + api::describe(error));
        center_->post(::hv::UI::updateNecesaey, this);
        return;
    }
    auto& fresh = *result.value();
    applyContentBlocking(fresh);
    // Only the configurations and the DNS name are taken from the answer. The location keeps its
    // own server object with its other fields, and that object is the one cached and connected to.
    location->server->configurations = fresh.configurations;
    location->server->dnsName = fresh.dnsName;
    api::Caches::shared().servers().add(location->server);
    std::weak_ptr<bool> alive = alive_;
    connectPastBanner([this, alive, location, initiator, request = connectRequest_] {
        if (alive.lock() && request == connectRequest_)
            env_.connection->connect(location->server, location, initiator, connectCompletion());
    });
}

// The manager's final answer. Success clears the message; a failure starts from the general text,
// replaces it with the error's own text if there is one, and for errors that would fail on every
// server adds the details on a second line.
void AppDelegate::onConnectCompletion(const std::optional<ConnectFailure>& failure) {
    if (!failure) {
        setLastConnectionErrorMessage(std::nullopt);
        return;
    }
    std::string text = vpnConnectionMessageText;
    if (const auto& error = failure->connectionError) {
        text = error->localizedMessage();
        // What this machine lacks (the IPsec daemon, the helper) is for the user to fix: it is named.
        if (vpncore::failsEveryServer(error->kind()) && !error->details().empty())
            text += "\n" + error->details();
        // A failure that carries no connectionError is not tracked; it shows the general text and
        // only its description is logged.
        analytics::ConnectionErrorEvent(*error).track();
    }
    setLastConnectionErrorMessage(text);
    HV_LOG_ERROR("VPN connection failed. Error while trying to connect. " +
                 (failure->connectionError ? failure->connectionError->description() : failure->description));
}

// Also used when nothing is connected, since a request may still be waiting for an answer. Raising
// the number comes before the stop, so a callback that runs during the stop already finds itself
// outdated.
void AppDelegate::performDisconnect(ConnectionControl::DisconnectCompletion completion) {
    HV_LOG_VERBOSE("performDisconnect(_:)");
    // A connect request still on its way (its tunnel's stop, its server list, its banner) starts nothing.
    ++connectRequest_;
    setLastConnectionErrorMessage(std::nullopt);
    // The completion is optional. Without a connection manager it is called at once and without an
    // error, so callers that wait for it, such as the quit path, still go on.
    if (env_.connection)
        env_.connection->disconnect(std::move(completion));
    else if (completion)
        completion(std::nullopt);
}

}  // namespace hv::app
