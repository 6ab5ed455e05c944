#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/APIProtocol.h"
#include "api/core/CacheId.h"
#include "api/model/DedicatedIP.h"
#include "api/model/GeoLocation.h"

namespace hv::api {

struct FavoriteItem;

// Which kind of server list a call asks for; stored by the server calls, it does not change decoding.
enum class ServerJsonKind : int { short_ = 0, long_ = 1 };
// Which location lists the facade asks for.
enum class ServerProfile : int { general = 0, downloading = 1, streaming = 2 };

// One VPN server as the API describes it. Shared by lists, the location cache and the connection layer.
struct Server {
    // Load of a server.
    struct Statistics {
        std::int64_t currentUsers = 0;
        std::int64_t maxUsers = 0;

        // 0 when maxUsers < 1, else currentUsers * 100 / maxUsers truncated; the product saturates.
        std::int64_t loadPercentage() const;

        // "totalusers" and "maxusers", both required JSON integers.
        static Statistics fromJson(const Json& value);
        OrderedJson toJson() const;
        bool operator==(const Statistics&) const = default;
    };

    // The connection data of the server for one protocol.
    struct Configuration {
        std::int64_t id = 0;
        std::string name;
        APIProtocol type = APIProtocol::ikev2;
        std::string dns1;
        std::string dns2;
        std::string dns3;
        std::string macedns;
        std::optional<std::string> port;  // text; a JSON number there is unreadable
        std::optional<std::string> clientdata;
        std::optional<std::string> portrange;
        std::optional<std::string> localdns;
        bool useRode = false;  // not coded

        static std::shared_ptr<Configuration> fromJson(const Json& value);
        OrderedJson toJson() const;
        // The configuration as JSON text. Carries client data: never log it unscrubbed.
        std::string description() const;
    };

    std::int64_t id = -1;
    std::string ip;
    std::optional<std::string> ipv6;
    APIProtocol type = APIProtocol::ikev2;
    std::string apiName;
    std::optional<std::string> displayName;
    std::string dnsName;
    std::shared_ptr<GeoLocation> location = std::make_shared<GeoLocation>();
    Statistics statistics;
    std::vector<std::shared_ptr<Configuration>> configurations;
    LocationGroup section = LocationGroup::general;
    bool isFull = false;
    std::shared_ptr<DedicatedIP> dedicatedIP;  // not coded

    const std::string& countryCode() const { return location->countrycode; }
    // displayName when present (also when empty), else apiName.
    const std::string& name() const { return displayName ? *displayName : apiName; }
    // Exactly "AB".
    bool isPrivateIp() const { return location->countrycode == "AB"; }
    std::string description() const;

    LocationGroup group() const { return section; }
    // The decimal id with the server's section, or the dedicated IP's key when the server carries one.
    CacheId cacheId() const;

    // Lenient: fails only when not an object, when "location" is present and not a location, when
    // "location" is absent and "countrycode" or "city" is missing, or when "configurations" is not a list
    // of objects.
    static std::shared_ptr<Server> fromJson(const Json& value);
    // A list answer read without a document per element, when it has the usual shape (readServerList);
    // decodeListAnswer() takes it before the general way.
    static std::optional<std::vector<std::shared_ptr<Server>>> readList(std::string_view bytes,
                                                                        KeyStrategy keys);
    // The form of Locations.json; dedicatedIP, location.distance and useRode are not written.
    OrderedJson toJson() const;
    static std::shared_ptr<Server> fromFavorite(const FavoriteItem& item);

    // Equal ids.
    bool operator==(const Server& other) const { return id == other.id; }
    // By name (canonical text order).
    bool operator<(const Server& other) const;
};

// A protocol text of a server answer: any letter case of the five raw values, anything else is ikev2.
APIProtocol lenientProtocol(const Json& object, const char* key);

}  // namespace hv::api
