#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api/core/ApiCallUrl.h"
#include "api/core/ApiError.h"
#include "api/core/Endpoint.h"
#include "api/core/ParameterEncoding.h"
#include "platform/http/HttpRequest.h"

namespace hv::api {

// One operation of the REST API: what to send and, for operations that return records, how to read the
// answer. Calls never send anything themselves; the request pipeline does.
class ApiCall {
  public:
    virtual ~ApiCall() = default;

    virtual HttpMethod method() const = 0;
    virtual Endpoint endpoint() const = 0;
    // Appended to the endpoint's path, with its own leading "/".
    virtual std::optional<std::string> additionalPath() const { return std::nullopt; }
    // Extra header fields of the call; no call has any.
    virtual std::optional<HttpHeaders> headers() const { return std::nullopt; }
    virtual Parameters parameters() const = 0;
    virtual ParameterEncoding encoding() const = 0;
    // Exactly one of body and error is present. Runs where the pipeline delivers answers (the main queue).
    virtual void handleResponse(const std::optional<std::string>& data, int statusCode,
                                const std::optional<ApiError>& error) = 0;

    const std::string& baseUrl() const { return baseUrl_; }
    void setBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }
    const std::optional<std::map<std::string, std::string>>& aditionalParameters() const {
        return aditionalParameters_;
    }
    void setAditionalParameters(std::optional<std::map<std::string, std::string>> p) {
        aditionalParameters_ = std::move(p);
    }

    std::string path() const { return apiCallPath(endpoint(), additionalPath()); }
    // None when the base URL does not parse: such a call is never sent.
    std::optional<std::string> url() const { return apiCallUrl(baseUrl_, path()); }

  protected:
    explicit ApiCall(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

  private:
    std::string baseUrl_;
    std::optional<std::map<std::string, std::string>> aditionalParameters_;
};

// A call of version 1 of the API: it carries the partner id and the default parameters.
class ApiCallV1 : public ApiCall {
  public:
    std::int64_t partnersId() const { return partnersId_; }

  protected:
    ApiCallV1(std::int64_t partnersId, std::string baseUrl)
        : ApiCall(std::move(baseUrl)), partnersId_(partnersId) {}
    // The call's own keys with the default parameters written over them (a default wins a collision):
    // "language", "region", "version", "os" = "mac", "partnersId", and "clickid" when the preferences hold a
    // text under "cid"; then the additional parameters for keys not among those.
    Parameters withDefaults(Parameters own) const;

    std::int64_t partnersId_;
};

}  // namespace hv::api
