#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Server.h"
#include "foundation/LocationProtocol.h"

namespace hv::app {

// The locations a connect request can name, as the shell dispatches them.
class AppLocation : public LocationProtocol {
  public:
    virtual LocationCategory category() const = 0;
    // "" for the best location.
    virtual std::string countryCode() const = 0;
    // The stored group of the location's cached item.
    api::LocationGroup group() const { return cacheId().group; }
};

class LocationSmart final : public AppLocation {
  public:
    Kind kind() const override { return Kind::smart; }
    api::CacheId cacheId() const override { return api::CacheId::none(); }
    std::string title() const override { return "Best location"; }
    std::string logName() const override { return "Best location"; }
    std::string countryName() const override { return {}; }
    LocationCategory category() const override { return LocationCategory::smart; }
    std::string countryCode() const override { return {}; }
};

class LocationCountry final : public AppLocation {
  public:
    explicit LocationCountry(std::shared_ptr<api::Country> country) : country(std::move(country)) {}
    Kind kind() const override { return Kind::country; }
    api::CacheId cacheId() const override { return country->cacheId(); }
    std::string title() const override { return country->serviceName.value_or(country->countryCode); }
    std::string logName() const override { return country->countryCode; }
    std::string countryName() const override { return country->countryCode; }
    LocationCategory category() const override;
    std::string countryCode() const override { return country->countryCode; }

    std::shared_ptr<api::Country> country;
};

class LocationCity final : public AppLocation {
  public:
    explicit LocationCity(std::shared_ptr<api::City> city) : city(std::move(city)) {}
    Kind kind() const override { return Kind::city; }
    api::CacheId cacheId() const override { return city->cacheId(); }
    std::string title() const override { return city->name; }
    std::string logName() const override { return city->name; }
    std::string countryName() const override { return city->countryCode; }
    LocationCategory category() const override { return LocationCategory::general; }
    std::string countryCode() const override { return city->countryCode; }

    std::shared_ptr<api::City> city;
};

class LocationServer final : public AppLocation {
  public:
    explicit LocationServer(std::shared_ptr<api::Server> server) : server(std::move(server)) {}
    Kind kind() const override { return Kind::server; }
    api::CacheId cacheId() const override { return server->cacheId(); }
    std::string title() const override { return server->displayName.value_or(server->apiName); }
    std::string logName() const override { return server->apiName; }
    std::string countryName() const override { return server->location->countrycode; }
    std::optional<std::string> serverDisplayName() const override { return server->displayName; }
    LocationCategory category() const override;
    std::string countryCode() const override { return server->location->countrycode; }

    std::shared_ptr<api::Server> server;
    bool isPinned = false;
    std::optional<int> ping;
};

class LocationDedicatedIP final : public AppLocation {
  public:
    explicit LocationDedicatedIP(std::shared_ptr<api::DedicatedIP> dedicatedIP)
        : dedicatedIP(std::move(dedicatedIP)) {}
    Kind kind() const override { return Kind::dedicatedIP; }
    api::CacheId cacheId() const override { return api::dedicatedIpCacheId(dedicatedIP->ip); }
    std::string title() const override { return dedicatedIP->ip; }
    std::string logName() const override { return dedicatedIP->ip; }
    std::string countryName() const override { return dedicatedIP->countryCode; }
    LocationCategory category() const override { return LocationCategory::dedictatedIP; }
    std::string countryCode() const override { return dedicatedIP->countryCode; }

    std::shared_ptr<api::DedicatedIP> dedicatedIP;
};

}  // namespace hv::app
