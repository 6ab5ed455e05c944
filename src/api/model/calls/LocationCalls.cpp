/*
 * Builds the query parameters of the city, country, server and favourites calls and turns their
 * answers into typed results. List answers go through deliverList, which settles the failure cases
 * in one place and applies a transform chosen by the call; ServerCallV1 follows the same steps for
 * its single record. The server calls write the requested protocol into the decoded records before
 * handing them on. The three ServersCallV1 factories differ in the ServerQuery fields they fill,
 * and the query decides which keys are sent.
 */
#include "api/model/calls/LocationCalls.h"

#include "api/core/JsonReading.h"
#include "api/model/FavoriteItem.h"

namespace hv::api {
namespace {

// Decodes a list answer with lowercased keys and hands the result, transformed, or the failure on.
template <class Record, class Out, class Transform>
void deliverList(const std::optional<std::string>& data, const std::optional<ApiError>& error,
                 const CallCompletion<Out>& completion, Transform transform) {
    // Invoking an empty std::function throws, so the test comes before every path that calls the
    // completion. It also saves decoding a list nobody receives.
    if (!completion) return;
    if (!data) {
        // The fallback makes sure the completion still gets an error when neither a body nor an
        // error was passed.
        completion(error.value_or(ResponseError::unknownError()));
        return;
    }
    auto decoded = decodeListAnswer<Record>(*data, KeyStrategy::lowercased);
    if (!decoded) {
        completion(decoded.error());
        return;
    }
    // The transform runs only after a successful decode. The list is moved into it, and what it
    // returns must convert to Result<Out>.
    completion(transform(std::move(decoded.value())));
}

// Coordinates go out as a pair or not at all: latitude 52.5 without a longitude adds neither key.
void addCoordinates(Parameters& p, const std::optional<double>& latitude,
                    const std::optional<double>& longitude) {
    if (latitude && longitude) {
        p["filter_user_latitude"] = *latitude;
        p["filter_user_longitude"] = *longitude;
    }
}

// The list is passed by value, but its elements are shared pointers, so the assignment changes the
// records themselves. The pointers must not be null.
ServerList withType(ServerList servers, APIProtocol type) {
    for (auto& server : servers) server->type = type;
    return servers;
}

}  // namespace

CitysCallV1::CitysCallV1(std::int64_t filterId, std::optional<std::string> countryCode, APIProtocol type,
                         std::optional<double> latitude, std::optional<double> longitude,
                         std::int64_t partnersId, std::string baseUrl, CallCompletion<CityList> completion)
    : ApiCallV1(partnersId, std::move(baseUrl)),
      type_(type),
      countryCode_(std::move(countryCode)),
      filterId_(filterId),
      latitude_(latitude),
      longitude_(longitude),
      completion_(std::move(completion)) {}

Parameters CitysCallV1::parameters() const {
    Parameters p;
    p["filter"] = filterId_;
    addCoordinates(p, latitude_, longitude_);
    // Without a country the key is left out, so the request does not narrow the cities to one
    // country.
    if (countryCode_) p["filter_country"] = *countryCode_;
    // The city and country calls name this key "protocol", whereas ServerQuery and the dedicated
    // IP call use "filter_protocol". The two are not interchangeable when code is moved between
    // them.
    p["protocol"] = std::string(rawValue(type_));
    return withDefaults(std::move(p));
}

void CitysCallV1::handleResponse(const std::optional<std::string>& data, int,
                                 const std::optional<ApiError>& error) {
    // The list needs no change, so the transform returns it as it came. City has to be named
    // because it cannot be deduced from the arguments.
    deliverList<City>(data, error, completion_, [](CityList list) { return list; });
}

CountryCallV1::CountryCallV1(std::int64_t filterId, APIProtocol type, std::optional<double> latitude,
                             std::optional<double> longitude, std::int64_t partnersId, std::string baseUrl,
                             CallCompletion<CountryList> completion)
    : ApiCallV1(partnersId, std::move(baseUrl)),
      type_(type),
      filterId_(filterId),
      latitude_(latitude),
      longitude_(longitude),
      completion_(std::move(completion)) {}

// Sends the same keys as the city call except "filter_country".
Parameters CountryCallV1::parameters() const {
    Parameters p;
    p["filter"] = filterId_;
    addCoordinates(p, latitude_, longitude_);
    p["protocol"] = std::string(rawValue(type_));
    return withDefaults(std::move(p));
}

void CountryCallV1::handleResponse(const std::optional<std::string>& data, int,
                                   const std::optional<ApiError>& error) {
    deliverList<Country>(data, error, completion_, [](CountryList list) { return list; });
}

// The partner id is passed as 0 because the base class needs one; it is not sent, since
// parameters() bypasses withDefaults.
DedicatedIPCandidateCall::DedicatedIPCandidateCall(std::shared_ptr<const DedicatedIP> dedicatedIP,
                                                   APIProtocol type, std::string baseUrl,
                                                   CallCompletion<ServerList> completion)
    : ApiCallV1(0, std::move(baseUrl)),
      type_(type),
      completion_(std::move(completion)),
      dedicatedIP_(std::move(dedicatedIP)) {}

Parameters DedicatedIPCandidateCall::parameters() const {
    // Additional parameters set on this call are not sent either, as withDefaults is what merges
    // them. A null record gives an empty "filter_user_ip" instead of a null dereference.
    return {{"filter_user_ip", dedicatedIP_ ? dedicatedIP_->ip : std::string()},
            {"filter_protocol", std::string(rawValue(type_))}};
}

void DedicatedIPCandidateCall::handleResponse(const std::optional<std::string>& data, int,
                                              const std::optional<ApiError>& error) {
    // The lambda reads type_ through this. That is finished before the completion starts, because
    // the transform is evaluated as the completion's argument.
    deliverList<Server>(data, error, completion_,
                        [this](ServerList list) { return withType(std::move(list), type_); });
}

DefaultFavoritesCallV1::DefaultFavoritesCallV1(std::int64_t filterId, std::int64_t partnersId,
                                               std::string baseUrl, CallCompletion<FavoriteList> completion)
    : ApiCallV1(partnersId, std::move(baseUrl)), filterId_(filterId), completion_(std::move(completion)) {}

Parameters DefaultFavoritesCallV1::parameters() const {
    return withDefaults({{"filter", filterId_}});
}

void DefaultFavoritesCallV1::handleResponse(const std::optional<std::string>& data, int,
                                            const std::optional<ApiError>& error) {
    // Turns each entry into one variant and keeps the order of the answer.
    deliverList<FavoriteItem>(data, error, completion_, [](std::vector<FavoriteItem> items) {
        FavoriteList out;
        for (const FavoriteItem& item : items) {
            // The address alone decides the kind: an entry that has one becomes a server, and one
            // without becomes a country. Its content is not examined here.
            if (item.ip) {
                out.emplace_back(Server::fromFavorite(item));
            } else {
                out.emplace_back(Country::fromFavorite(item));
            }
        }
        return out;
    });
}

Parameters ServerQuery::parameters() const {
    Parameters p;
    if (filterId) p["filter"] = *filterId;
    p["filter_protocol"] = std::string(rawValue(type));
    // A city takes precedence over a country: with "Berlin" and "DE" both set, "filter_city" is
    // sent and "filter_country" is not.
    if (cityName) {
        p["filter_city"] = *cityName;
    } else if (countryCode) {
        p["filter_country"] = *countryCode;
    }
    if (serviceId) p["filter_content_id"] = *serviceId;
    addCoordinates(p, latitude, longitude);
    return p;
}

ServerCallV1::ServerCallV1(std::int64_t serverId, APIProtocol type, std::int64_t partnersId,
                           std::string baseUrl,
                           std::function<void(Result<std::shared_ptr<Server>>)> completion)
    : ApiCallV1(partnersId, std::move(baseUrl)), serverId_(serverId), completion_(std::move(completion)) {
    // No filter, place, service or coordinates are set, so the query contributes only
    // "filter_protocol". The server itself is chosen by the id in the path.
    query_.type = type;
    query_.jsonKind = ServerJsonKind::long_;
}

// Mirrors deliverList for one record, since that helper decodes lists. A change to the failure
// handling there needs the same change here.
void ServerCallV1::handleResponse(const std::optional<std::string>& data, int,
                                  const std::optional<ApiError>& error) {
    if (!completion_) return;
    if (!data) {
        completion_(error.value_or(ResponseError::unknownError()));
        return;
    }
    auto decoded = decodeAnswer<Server>(*data, KeyStrategy::lowercased);
    if (!decoded) {
        completion_(decoded.error());
        return;
    }
    // Must come after the decode check, as a failed result holds no server to write to.
    decoded.value()->type = query_.type;
    completion_(std::move(decoded.value()));
}

std::unique_ptr<ServersCallV1> ServersCallV1::byCountry(
    std::int64_t filterId, APIProtocol type, std::optional<std::string> countryCode,
    std::optional<double> latitude, std::optional<double> longitude, ServerJsonKind jsonKind,
    std::int64_t partnersId, std::string baseUrl, CallCompletion<ServerList> completion) {
    ServerQuery q;
    q.type = type, q.jsonKind = jsonKind, q.filterId = filterId, q.countryCode = std::move(countryCode);
    q.latitude = latitude, q.longitude = longitude;
    // Plain new is used because the constructor is private and std::make_unique could not reach
    // it.
    return std::unique_ptr<ServersCallV1>(
        new ServersCallV1(std::move(q), partnersId, std::move(baseUrl), std::move(completion)));
}

// Sets no coordinates, so none are sent. A given country narrows the request in addition to the
// service.
std::unique_ptr<ServersCallV1> ServersCallV1::byService(std::int64_t filterId, APIProtocol type,
                                                        std::optional<std::string> countryCode,
                                                        std::int64_t serviceId, std::int64_t partnersId,
                                                        std::string baseUrl,
                                                        CallCompletion<ServerList> completion) {
    ServerQuery q;
    q.type = type, q.filterId = filterId, q.countryCode = std::move(countryCode), q.serviceId = serviceId;
    return std::unique_ptr<ServersCallV1>(
        new ServersCallV1(std::move(q), partnersId, std::move(baseUrl), std::move(completion)));
}

// Requires a city name and takes no country, so this query sends "filter_city" and never
// "filter_country".
std::unique_ptr<ServersCallV1> ServersCallV1::byCity(std::int64_t filterId, APIProtocol type,
                                                     std::string cityName, std::optional<double> latitude,
                                                     std::optional<double> longitude, ServerJsonKind jsonKind,
                                                     std::int64_t partnersId, std::string baseUrl,
                                                     CallCompletion<ServerList> completion) {
    ServerQuery q;
    q.type = type, q.jsonKind = jsonKind, q.filterId = filterId, q.cityName = std::move(cityName);
    q.latitude = latitude, q.longitude = longitude;
    return std::unique_ptr<ServersCallV1>(
        new ServersCallV1(std::move(q), partnersId, std::move(baseUrl), std::move(completion)));
}

void ServersCallV1::handleResponse(const std::optional<std::string>& data, int,
                                   const std::optional<ApiError>& error) {
    // The type written into the servers is the one sent as "filter_protocol", so the request and
    // its records agree.
    deliverList<Server>(data, error, completion_,
                        [this](ServerList list) { return withType(std::move(list), query_.type); });
}

}  // namespace hv::api
