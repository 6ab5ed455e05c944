/*
 * Turns location references and their groups into JSON and back, and builds the keys of dedicated
 * IPs. Groups travel as integers and pass through one range check, which the strict reader turns
 * into an exception and the lenient one into the general group. The record readers use the strict
 * path, so a bad group fails the whole record.
 */
#include "api/core/CacheId.h"

#include "api/core/Sha512.h"

namespace hv::api {

std::optional<LocationGroup> locationGroupFromRawValue(std::int64_t raw) {
    // The bounds follow the enumerators by hand: a fifth group with value 4 would be rejected
    // until the 3 is raised.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<LocationGroup>(raw);
}

std::string_view caseName(LocationGroup group) {
    switch (group) {
        case LocationGroup::general:
            return "general";
        case LocationGroup::downloading:
            return "downloading";
        case LocationGroup::streaming:
            return "streaming";
        case LocationGroup::dedictatedIP:
            return "dedictatedIP";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "general";
}

LocationGroup decodeLocationGroup(const Json& value, const char* key) {
    const auto raw = json::asInt(value);
    // Has to throw, since raw is dereferenced next. A string fails here as a type mismatch, while
    // the integer 4 gets past and fails below as corrupted data.
    if (!raw) json::throwTypeMismatch(key, "Int");
    if (auto group = locationGroupFromRawValue(*raw)) return *group;
    throw DecodingError{DecodingError::Kind::dataCorrupted, key,
                        "Cannot initialize LocationGroup from invalid Int value " + std::to_string(*raw)};
}

LocationGroup lenientLocationGroup(const Json& object, const char* key) {
    if (auto raw = decodeLenientInt(object, key)) {
        if (auto group = locationGroupFromRawValue(*raw)) return *group;
    }
    return LocationGroup::general;
}

std::string CacheId::description() const {
    return id + "-" + std::string(caseName(group)) + "-" + std::to_string(serviceId);
}

CacheId CacheId::fromJson(const Json& value) {
    const Json& object = json::object(value, "CacheId");
    CacheId out;
    out.id = json::requiredString(object, "id");
    out.group = decodeLocationGroup(json::required(object, "group"), "group");
    out.serviceId = json::requiredInt(object, "serviceId");
    return out;
}

OrderedJson CacheId::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["id"] = id;
    out["group"] = static_cast<int>(group);
    out["serviceId"] = serviceId;
    return out;
}

CacheId dedicatedIpCacheId(std::string_view ip) {
    // Group and service are fixed, so the address alone decides whether two keys are equal.
    return {"DIP_" + sha512Hex(ip), LocationGroup::dedictatedIP, 0};
}

CachedItemNone CachedItemNone::fromJson(const Json& value) {
    const Json& object = json::object(value, "CachedItemNone");
    CachedItemNone out;
    out.groupValue = decodeLocationGroup(json::required(object, "group"), "group");
    out.cacheIdValue = CacheId::fromJson(json::required(object, "cacheId"));
    out.countryCode = json::requiredString(object, "countryCode");
    out.localizedCountryName = json::requiredString(object, "localizedCountryName");
    return out;
}

OrderedJson CachedItemNone::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["group"] = static_cast<int>(groupValue);
    out["cacheId"] = cacheIdValue.toJson();
    out["countryCode"] = countryCode;
    out["localizedCountryName"] = localizedCountryName;
    return out;
}

}  // namespace hv::api
