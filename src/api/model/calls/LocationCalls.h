/*
 * Declares the calls that fetch cities, countries, servers and default favourites, together with
 * the result types they deliver. A call stores its filters at construction, turns them into
 * parameters when asked, and later hands its completion a decoded result or an error. Records are
 * held by shared pointers, so copying a list does not copy the records. ServerQuery carries the
 * filters of the one-server and server-list calls, while the other calls hold theirs as plain
 * members.
 */
#pragma once

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "api/core/APIProtocol.h"
#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/DedicatedIP.h"
#include "api/model/Server.h"
#include "api/model/calls/ApiCall.h"

namespace hv::api {

using CityList = std::vector<std::shared_ptr<City>>;
using CountryList = std::vector<std::shared_ptr<Country>>;
using ServerList = std::vector<std::shared_ptr<Server>>;
// One default favourite: a server (the entry had an address) or a country.
using FavoriteLocation = std::variant<std::shared_ptr<Server>, std::shared_ptr<Country>>;
using FavoriteList = std::vector<FavoriteLocation>;

// Delivers the value or the error in a single Result. It may be empty, and the handlers then
// return without decoding.
template <class T>
using CallCompletion = std::function<void(Result<T>)>;

// GET servers: the cities of the service, all or of one country.
class CitysCallV1 final : public ApiCallV1 {
  public:
    // The protocol only shapes the request here; unlike the server calls, this one does not write
    // it into the returned records.
    CitysCallV1(std::int64_t filterId, std::optional<std::string> countryCode, APIProtocol type,
                std::optional<double> latitude, std::optional<double> longitude, std::int64_t partnersId,
                std::string baseUrl, CallCompletion<CityList> completion);
    HttpMethod method() const override { return HttpMethod::get; }
    // Cities, countries, favourites and server lists share this endpoint. The calls differ in the
    // parameters they send and in the record type they decode, so the two must be kept matched.
    Endpoint endpoint() const override { return Endpoint::servers; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    APIProtocol type_;
    std::optional<std::string> countryCode_;
    // Passed on as "filter" unchanged and unchecked; this class gives the number no meaning of its
    // own.
    std::int64_t filterId_;
    // Used as a pair: if either is unset, neither is sent.
    std::optional<double> latitude_, longitude_;
    CallCompletion<CityList> completion_;
};

// GET servers: the country list.
class CountryCallV1 final : public ApiCallV1 {
  public:
    // Takes no country code, so this call cannot be narrowed to a single country.
    CountryCallV1(std::int64_t filterId, APIProtocol type, std::optional<double> latitude,
                  std::optional<double> longitude, std::int64_t partnersId, std::string baseUrl,
                  CallCompletion<CountryList> completion);
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::servers; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    APIProtocol type_;
    std::int64_t filterId_;
    std::optional<double> latitude_, longitude_;
    CallCompletion<CountryList> completion_;
};

// GET servers/dip: the servers that carry a dedicated IP. Sends no default parameters and is authorised
// without the user's token.
class DedicatedIPCandidateCall final : public ApiCallV1 {
  public:
    // There is no partner id to pass, because this request does not carry one. A null record is
    // accepted and sends an empty address.
    DedicatedIPCandidateCall(std::shared_ptr<const DedicatedIP> dedicatedIP, APIProtocol type,
                             std::string baseUrl, CallCompletion<ServerList> completion);
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::serversDip; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    // Used twice: sent as "filter_protocol", then written into each returned server.
    APIProtocol type_;
    CallCompletion<ServerList> completion_;
    // Shared ownership keeps the record alive until the call is gone, even if the caller releases
    // its own pointer. It is const, so the call cannot alter it.
    std::shared_ptr<const DedicatedIP> dedicatedIP_;
};

// GET servers with the default-favourites filter.
class DefaultFavoritesCallV1 final : public ApiCallV1 {
  public:
    // Takes no protocol, so the servers in the result keep the type that Server::fromFavorite
    // leaves them with.
    DefaultFavoritesCallV1(std::int64_t filterId, std::int64_t partnersId, std::string baseUrl,
                           CallCompletion<FavoriteList> completion);
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::servers; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    std::int64_t filterId_;
    // Receives servers and countries mixed in one list, so the receiver has to check which
    // alternative each element holds.
    CallCompletion<FavoriteList> completion_;
};

// The filter fields shared by the one-server and the server-list calls.
struct ServerQuery {
    APIProtocol type = APIProtocol::ikev2;
    ServerJsonKind jsonKind = ServerJsonKind::short_;
    // An unset optional leaves its key out, which differs from a set 0: that is sent as 0.
    std::optional<std::int64_t> filterId;
    std::optional<std::string> countryCode;
    std::optional<std::string> cityName;
    std::optional<double> latitude, longitude;
    // Sent beside the place filter, not instead of it, so a service can be combined with a
    // country.
    std::optional<std::int64_t> serviceId;

    // "filter", "filter_protocol", "filter_city" or else "filter_country", "filter_content_id", coordinates.
    Parameters parameters() const;
};

// GET servers/<id>: one server.
class ServerCallV1 final : public ApiCallV1 {
  public:
    // The type is both the protocol asked for and the one written into the server that comes back.
    ServerCallV1(std::int64_t serverId, APIProtocol type, std::int64_t partnersId, std::string baseUrl,
                 std::function<void(Result<std::shared_ptr<Server>>)> completion);
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::servers; }
    // Server id 42 gives "/42", which path() appends to the endpoint's path.
    std::optional<std::string> additionalPath() const override { return "/" + std::to_string(serverId_); }
    // The defaults are laid over the query's keys. The server id is not among them, as it is
    // already in the path.
    Parameters parameters() const override { return withDefaults(query_.parameters()); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    std::int64_t serverId_;
    ServerQuery query_;
    std::function<void(Result<std::shared_ptr<Server>>)> completion_;
};

// GET servers: a server list by country, by streaming service or by city.
class ServersCallV1 final : public ApiCallV1 {
  public:
    // The caller owns the returned call and must keep it alive until its answer has been handled,
    // because handleResponse reads the query and the completion from it. An unset country leaves
    // the list open to all countries.
    static std::unique_ptr<ServersCallV1> byCountry(std::int64_t filterId, APIProtocol type,
                                                    std::optional<std::string> countryCode,
                                                    std::optional<double> latitude,
                                                    std::optional<double> longitude, ServerJsonKind jsonKind,
                                                    std::int64_t partnersId, std::string baseUrl,
                                                    CallCompletion<ServerList> completion);
    // The only factory that sets a service id. It offers no coordinates.
    static std::unique_ptr<ServersCallV1> byService(std::int64_t filterId, APIProtocol type,
                                                    std::optional<std::string> countryCode,
                                                    std::int64_t serviceId, std::int64_t partnersId,
                                                    std::string baseUrl,
                                                    CallCompletion<ServerList> completion);
    // The city is identified by its name as text, which is sent as given, without a country beside
    // it.
    static std::unique_ptr<ServersCallV1> byCity(std::int64_t filterId, APIProtocol type,
                                                 std::string cityName, std::optional<double> latitude,
                                                 std::optional<double> longitude, ServerJsonKind jsonKind,
                                                 std::int64_t partnersId, std::string baseUrl,
                                                 CallCompletion<ServerList> completion);

    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::servers; }
    // Composed as in ServerCallV1, but with no id in the path the filters alone pick the servers.
    Parameters parameters() const override { return withDefaults(query_.parameters()); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    // Private, so outside code gets its query from one of the three factories, none of which sets
    // both a city and a country.
    ServersCallV1(ServerQuery query, std::int64_t partnersId, std::string baseUrl,
                  CallCompletion<ServerList> completion)
        : ApiCallV1(partnersId, std::move(baseUrl)),
          query_(std::move(query)),
          completion_(std::move(completion)) {}
    // Read for the request and again for the answer, where its type is written into the servers,
    // so it must not change in between.
    ServerQuery query_;
    CallCompletion<ServerList> completion_;
};

}  // namespace hv::api
