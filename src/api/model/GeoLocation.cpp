/*
 * Converts a server's position between JSON and GeoLocation, with the same key names in both
 * directions so that written text can be read back.
 */
#include "api/model/GeoLocation.h"

namespace hv::api {

std::shared_ptr<GeoLocation> GeoLocation::fromJson(const Json& value) {
    const Json& object = json::object(value, "GeoLocation");
    auto out = std::make_shared<GeoLocation>();
    out->countrycode = json::stringOrNone(object, "countrycode").value_or("");
    out->city = json::stringOrNone(object, "city").value_or("");
    // The one strict read here: a wrong type throws, where the members around it fall back to
    // empty text or 0.
    out->language = json::optionalString(object, "language");
    out->latitude = decodeLenientDouble(object, "latitude").value_or(0);
    out->longitude = decodeLenientDouble(object, "longitude").value_or(0);
    out->mapX = decodeLenientDouble(object, "mapx").value_or(0);
    out->mapY = decodeLenientDouble(object, "mapy").value_or(0);
    return out;
}

OrderedJson GeoLocation::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["city"] = city;
    out["countrycode"] = countrycode;
    // Left out when unset, so reading the output back again gives no language.
    if (language) out["language"] = *language;
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    out["mapx"] = mapX;
    out["mapy"] = mapY;
    return out;
}

}  // namespace hv::api
