/*
 * Implements the location interface once per kind of record, so that lists, favourites and menus
 * can handle them all through the base class. Each wrapper except the best location shares
 * ownership of one record and reads it anew on every call, so a change to the record shows at
 * once. The record pointer must not be null, because the getters dereference it unchecked. Methods
 * that need region names or calculations are only declared here.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Server.h"
#include "foundation/LocationProtocol.h"

// The six kinds of location. Each reads only its record; titles and names in the user's language come from
// the region names of the country code.
namespace hv {

// The best location.
class LocationSmart : public LocationProtocol {
  public:
    // Screens that build a location menu set both again.
    std::string imageName = "ic_smartlocation";
    // Serves as both title and menu title, so a new value changes the two together.
    std::string name = "Best location";

    Kind kind() const override { return Kind::smart; }
    // All instances share this one key, so isSameLocation() holds between any two of them, a
    // LocationNone included.
    api::CacheId cacheId() const override { return api::CacheId::none(); }
    std::string title() const override { return name; }
    std::string logName() const override { return "LocationSmart"; }
    std::string menuTitle() const override { return name; }
    // Without a service name trackingInfo() gives none, so the empty country code is not reported.
    std::optional<std::string> serviceName() const override { return std::nullopt; }
    bool isFull() const override { return false; }
    std::string iconName() const override { return imageName; }
    std::optional<std::string> city() const override { return std::nullopt; }
    std::optional<std::string> ip() const override { return std::nullopt; }
    std::string countryCode() const override { return {}; }
    // A constant, so a sort by load ranks the best location with the idle ones unless it is
    // pinned.
    std::int64_t load() const override { return 0; }
    std::string countryName() const override { return {}; }
    analytics::ConnectionType connectionType() const override { return analytics::ConnectionType::automatic; }
};

// "No location": answers as the best location; the section headers of the favourites list carry one.
class LocationNone final : public LocationSmart {};

// A single server. Besides its record it holds the measured ping, which belongs to this wrapper: a
// second wrapper around the same server starts without one.
class LocationServer : public LocationProtocol {
  public:
    // The parameter hides the member of the same name: the outer "server" is the member, the one
    // inside std::move is the parameter.
    explicit LocationServer(std::shared_ptr<api::Server> server) : server(std::move(server)) {}

    std::shared_ptr<api::Server> server;
    // Round trip of the server's last answered probe in milliseconds; candidates are ordered by it.
    std::optional<std::int64_t> ping;

    // A failed probe (no time) keeps the previous value.
    void pingCompleted(std::optional<double> milliseconds);

    Kind kind() const override { return Kind::server; }
    // Comes from the record, so two wrappers around equal records compare as the same location
    // even though they are different objects.
    api::CacheId cacheId() const override { return server->cacheId(); }
    std::string title() const override { return server->name(); }
    std::string logName() const override { return title(); }
    std::string menuTitle() const override { return title(); }
    std::optional<std::string> serviceName() const override { return std::nullopt; }
    bool isFull() const override { return server->isFull; }
    std::string iconName() const override { return countryCode(); }
    // Goes through the record's location, which therefore has to be present as well as the server
    // itself.
    std::optional<std::string> city() const override { return server->location->city; }
    std::optional<std::string> ip() const override { return server->ip; }
    std::string countryCode() const override { return server->countryCode(); }
    std::int64_t load() const override;
    std::string countryName() const override;
    analytics::ConnectionType connectionType() const override;
    // Replaces the base class's answer of none.
    std::optional<std::string> serverDisplayName() const override { return server->displayName; }
};

// A country, either as a plain entry or as one offered for a service. The record's section and
// service name tell these apart: the section decides the connection type, the service name the
// menu title and the tracking data.
class LocationCountry final : public LocationProtocol {
  public:
    explicit LocationCountry(std::shared_ptr<api::Country> country) : country(std::move(country)) {}

    // The pointer is fixed for the wrapper's lifetime, but the record behind it can still change.
    // LocationSort reads the distance and country code directly from it.
    const std::shared_ptr<api::Country> country;

    Kind kind() const override { return Kind::country; }
    api::CacheId cacheId() const override { return country->cacheId(); }
    // The title is the translated country name even for a streaming country; the service appears
    // in menuTitle() and serviceName().
    std::string title() const override { return countryName(); }
    std::string logName() const override { return country->countryCode; }
    // The service name wins if there is one. The argument of value_or is evaluated either way, so
    // the region name is looked up in both cases.
    std::string menuTitle() const override { return country->serviceName.value_or(countryName()); }
    std::optional<std::string> serviceName() const override { return country->serviceName; }
    bool isFull() const override { return country->isFull; }
    std::string iconName() const override { return country->countryCode; }
    std::optional<std::string> city() const override { return std::nullopt; }
    std::optional<std::string> ip() const override { return std::nullopt; }
    std::string countryCode() const override { return country->countryCode; }
    std::int64_t load() const override;
    std::string countryName() const override;
    analytics::ConnectionType connectionType() const override;
};

// A city, which answers with its own name wherever a title is asked for. The country is available
// through countryCode() and countryName().
class LocationCity final : public LocationProtocol {
  public:
    // The member is called cityRecord because the interface already has a method named city().
    explicit LocationCity(std::shared_ptr<api::City> city) : cityRecord(std::move(city)) {}

    // `city()` answers none for a city: its name is its title.
    const std::shared_ptr<api::City> cityRecord;

    Kind kind() const override { return Kind::city; }
    api::CacheId cacheId() const override { return cityRecord->cacheId(); }
    std::string title() const override { return cityRecord->name; }
    std::string logName() const override { return cityRecord->name; }
    std::string menuTitle() const override { return cityRecord->name; }
    std::optional<std::string> serviceName() const override { return std::nullopt; }
    bool isFull() const override { return cityRecord->isFull; }
    std::string iconName() const override { return cityRecord->countryCode; }
    std::optional<std::string> city() const override { return std::nullopt; }
    std::optional<std::string> ip() const override { return std::nullopt; }
    std::string countryCode() const override { return cityRecord->countryCode; }
    std::int64_t load() const override;
    std::string countryName() const override;
    analytics::ConnectionType connectionType() const override {
        return analytics::ConnectionType::specificCity;
    }
};

// One of the user's own dedicated IPs, always pinned.
class LocationDedicatedIP final : public LocationProtocol {
  public:
    explicit LocationDedicatedIP(std::shared_ptr<api::DedicatedIP> dedicatedIP)
        : dedicatedIP(std::move(dedicatedIP)) {
        // Set in the body because a member of the base class cannot appear in this class's
        // initializer list. LocationSort reads the flag to put these rows before the unpinned ones
        // of their section.
        isPinned = true;
    }

    std::shared_ptr<api::DedicatedIP> dedicatedIP;

    Kind kind() const override { return Kind::dedicatedIP; }
    api::CacheId cacheId() const override { return dedicatedIP->cacheId(); }
    // Includes the address so that two dedicated IPs in the same city can be told apart.
    std::string title() const override { return dedicatedIP->city + " (" + dedicatedIP->ip + ")"; }
    // Carries a fixed marker where title() has the address.
    std::string logName() const override { return dedicatedIP->city + " (DedicatedIP)"; }
    std::string menuTitle() const override { return dedicatedIP->ip; }
    // A fixed text rather than a value from the record, so trackingInfo() gives a result for every
    // dedicated IP.
    std::optional<std::string> serviceName() const override { return "Dedicated IP"; }
    bool isFull() const override { return false; }
    std::string iconName() const override { return dedicatedIP->countryCode; }
    std::optional<std::string> city() const override { return dedicatedIP->city; }
    std::optional<std::string> ip() const override { return dedicatedIP->ip; }
    std::string countryCode() const override { return dedicatedIP->countryCode; }
    // With no load of their own, dedicated IPs tie when sorted by load and fall back to their
    // titles.
    std::int64_t load() const override { return 0; }
    std::string countryName() const override;
    analytics::ConnectionType connectionType() const override {
        return analytics::ConnectionType::dedicatedIP;
    }
    // Answers directly instead of converting the record's group as the base class does, so the
    // category does not depend on what the record stores.
    LocationCategory category() const override { return LocationCategory::dedictatedIP; }
};

}  // namespace hv
