/*
 * Builds servers from API answers or favourites and writes them back as JSON. Decoding goes from
 * the server object down into its location, statistics and configurations; many unreadable members
 * get defaults, while a missing flat position or a malformed configuration list throws. Location
 * and configurations are held through shared pointers, so copies of a Server share them. Writing
 * uses the nested form, which Server::fromJson reads again.
 */
#include "api/model/Server.h"

#include "api/core/SaturatingMath.h"
#include "api/core/TextCompare.h"
#include "api/model/FavoriteItem.h"
#include "api/model/ServerListReader.h"

namespace hv::api {

APIProtocol lenientProtocol(const Json& object, const char* key) {
    const auto text = json::stringOrNone(object, key);
    if (!text) return APIProtocol::ikev2;
    // Lowercasing comes first because the lookup is made with lowercase text; an unknown protocol
    // ends as ikev2, just like an absent one.
    return apiProtocolFromRawValue(lowercased(*text)).value_or(APIProtocol::ikev2);
}

std::int64_t Server::Statistics::loadPercentage() const {
    // Keeps zero and negative limits away from the division below.
    if (maxUsers < 1) return 0;
    // Multiplies before dividing to keep the precision: 1 of 3 gives 100 / 3 = 33, where dividing
    // first would give 0. The result is not capped, so 300 of 200 gives 150.
    return saturatingMultiply(currentUsers, 100) / maxUsers;
}

Server::Statistics Server::Statistics::fromJson(const Json& value) {
    const Json& object = json::object(value, "Statistics");
    // The values fill the struct in declaration order, currentUsers and then maxUsers; reordering
    // those fields would silently swap the counts.
    return {json::requiredInt(object, "totalusers"), json::requiredInt(object, "maxusers")};
}

OrderedJson Server::Statistics::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["totalusers"] = currentUsers;
    out["maxusers"] = maxUsers;
    return out;
}

std::shared_ptr<Server::Configuration> Server::Configuration::fromJson(const Json& value) {
    const Json& object = json::object(value, "Configuration");
    auto c = std::make_shared<Configuration>();
    // Every member here has a fallback, so once the value is an object a bad member cannot fail
    // the server that holds it.
    c->id = decodeLenientInt(object, "id").value_or(0);
    c->name = json::stringOrNone(object, "name").value_or("");
    c->type = lenientProtocol(object, "type");
    c->dns1 = json::stringOrNone(object, "dns1").value_or("");
    c->dns2 = json::stringOrNone(object, "dns2").value_or("");
    c->dns3 = json::stringOrNone(object, "dns3").value_or("");
    c->macedns = json::stringOrNone(object, "macedns").value_or("");
    c->port = json::stringOrNone(object, "port");
    c->clientdata = json::stringOrNone(object, "clientdata");
    c->portrange = json::stringOrNone(object, "portrange");
    c->localdns = json::stringOrNone(object, "localdns");
    return c;
}

OrderedJson Server::Configuration::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["name"] = name;
    out["type"] = rawValue(type);
    out["dns1"] = dns1;
    out["dns2"] = dns2;
    out["dns3"] = dns3;
    out["macedns"] = macedns;
    // Unset optional members are left out, unlike in Server::toJson, which writes null for
    // displayname and ipv6.
    if (clientdata) out["clientdata"] = *clientdata;
    if (port) out["port"] = *port;
    if (portrange) out["portrange"] = *portrange;
    if (localdns) out["localdns"] = *localdns;
    return out;
}

std::string Server::Configuration::description() const {
    return toJson().dump();
}

std::string Server::description() const {
    return "Name: " + name() + ", IP: " + ip + ", Host: " + dnsName + ", Location: " + location->countrycode;
}

CacheId Server::cacheId() const {
    // The dedicated IP wins over the id, so a server that gains or loses one changes its cache
    // key.
    if (dedicatedIP) return dedicatedIpCacheId(dedicatedIP->ip);
    return {std::to_string(id), section, 0};
}

std::shared_ptr<Server> Server::fromJson(const Json& value) {
    const Json& object = json::object(value, "Server");
    auto server = std::make_shared<Server>();
    // -1 marks an unreadable id. Since equality compares ids alone, two such servers count as
    // equal.
    server->id = decodeLenientInt(object, "id").value_or(-1);
    server->apiName = json::stringOrNone(object, "name").value_or("");
    server->displayName = json::stringOrNone(object, "displayname");
    server->dnsName = json::stringOrNone(object, "dnsname").value_or("");
    server->ip = json::stringOrNone(object, "ip").value_or("");
    server->ipv6 = json::stringOrNone(object, "ipv6");
    server->type = lenientProtocol(object, "type");

    if (const Json* location = json::find(object, "location")) {
        server->location = GeoLocation::fromJson(*location);
    } else {
        // Older answers give the position in flat keys of the server itself.
        auto flat = std::make_shared<GeoLocation>();
        // Without a nested location these two texts are mandatory and a missing one throws; the
        // numbers after them fall back to 0.
        flat->countrycode = json::requiredString(object, "countrycode");
        flat->city = json::requiredString(object, "city");
        flat->distance = decodeLenientDouble(object, "distance").value_or(0);
        flat->latitude = decodeLenientDouble(object, "latitude").value_or(0);
        flat->longitude = decodeLenientDouble(object, "longitude").value_or(0);
        server->location = std::move(flat);
    }

    bool haveStatistics = false;
    if (const Json* statistics = json::find(object, "statistics")) {
        try {
            // Assigned only after both counts were read, so a failed decode leaves the default 0
            // and 0 in place.
            server->statistics = Statistics::fromJson(*statistics);
            haveStatistics = true;
        } catch (const DecodingError&) {
            // Dropped: the flat keys decide.
        }
    }
    if (!haveStatistics) {
        // The flat limit is spelled "max_users", the nested one "maxusers". Both flat counts must
        // be readable; with just one of them the statistics stay 0 and 0, and loadPercentage gives
        // 0.
        if (auto maxUsers = decodeLenientInt(object, "max_users")) {
            if (auto currentUsers = decodeLenientInt(object, "totalusers")) {
                server->statistics = {*currentUsers, *maxUsers};
            }
        }
    }

    server->section = lenientLocationGroup(object, "section");
    if (const Json* configurations = json::find(object, "configurations")) {
        // An absent list leaves the server without configurations, but a present value of another
        // type fails the whole server, as does an element that is not an object.
        if (!configurations->is_array()) json::throwTypeMismatch("configurations", "Array");
        server->configurations.reserve(configurations->size());
        for (const auto& element : *configurations)
            server->configurations.push_back(Configuration::fromJson(element));
    }
    server->isFull = decodeLenientBool(object, "full").value_or(false);
    return server;
}

std::optional<std::vector<std::shared_ptr<Server>>> Server::readList(std::string_view bytes,
                                                                     KeyStrategy keys) {
    // No value means the text did not have the shape the fast reader handles, not that the list is
    // empty.
    return readServerList(bytes, keys);
}

OrderedJson Server::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["name"] = apiName;
    // Written as null when unset, so the key is present in each written server.
    out["displayname"] = displayName ? OrderedJson(*displayName) : OrderedJson(nullptr);
    out["dnsname"] = dnsName;
    out["ip"] = ip;
    out["ipv6"] = ipv6 ? OrderedJson(*ipv6) : OrderedJson(nullptr);
    out["location"] = location->toJson();
    out["statistics"] = statistics.toJson();
    OrderedJson list = OrderedJson::array();
    for (const auto& configuration : configurations) list.push_back(configuration->toJson());
    out["configurations"] = std::move(list);
    out["full"] = isFull;
    out["section"] = static_cast<int>(section);
    out["type"] = rawValue(type);
    return out;
}

std::shared_ptr<Server> Server::fromFavorite(const FavoriteItem& item) {
    auto server = std::make_shared<Server>();
    server->id = item.id;
    server->ip = item.ip.value_or("");
    server->apiName = item.name.value_or("");
    // Each new Server creates its own GeoLocation, so the pointer is set and this write touches no
    // other server.
    server->location->countrycode = item.countryCode;
    return server;
}

bool Server::operator<(const Server& other) const {
    // Servers with the same name are equivalent in this order even when their ids differ, so an
    // ordered set using it would keep only one of them.
    return canonicalCompare(name(), other.name()) < 0;
}

}  // namespace hv::api
