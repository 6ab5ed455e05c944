#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/core/JsonReading.h"

namespace hv::api {

// Describes one HTTPS service the client talks to: its host, the path prefix used directly and through a
// meta proxy, and the meta proxy in use, if any. Assigning the host always drops the meta proxy.
class ApiInfo {
  public:
    virtual ~ApiInfo() = default;

    const std::string& host() const { return host_; }
    // Also clears the meta proxy, even when the host is unchanged.
    void setHost(std::string host);
    const std::optional<std::string>& metaproxy() const { return metaproxy_; }
    void setMetaproxy(std::optional<std::string> metaproxy) { metaproxy_ = std::move(metaproxy); }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    const std::string& proxyPath() const { return proxyPath_; }
    void setProxyPath(std::string proxyPath) { proxyPath_ = std::move(proxyPath); }

    // The meta proxy when one is set, else the host.
    const std::string& currentHost() const { return metaproxy_ ? *metaproxy_ : host_; }
    // "https://" + current host, then "/" + proxyPath through a meta proxy, else "/" + path when present.
    // Plain concatenation: nothing is escaped or checked.
    std::string baseUrl() const;

  protected:
    ApiInfo(std::optional<std::string> path, std::string proxyPath, std::string host)
        : path_(std::move(path)), proxyPath_(std::move(proxyPath)), host_(std::move(host)) {}
    struct Decoding {};
    // Decoding sets the fields directly: a stored meta proxy survives.
    ApiInfo(Decoding, const Json& object);
    // Writes "path" (when present), "proxyPath", then `between`, then "host", "metaproxy" (when present).
    OrderedJson encode(const OrderedJson& between = OrderedJson::object()) const;

  private:
    std::optional<std::string> path_;
    std::string proxyPath_;
    std::string host_;
    std::optional<std::string> metaproxy_;
};

// The REST API, version 1: path and proxy path "hv".
class ApiV1Info : public ApiInfo {
  public:
    explicit ApiV1Info(std::string host) : ApiInfo(std::string("hv"), "hv", std::move(host)) {}
    static std::shared_ptr<ApiV1Info> fromJson(const Json& value);
    OrderedJson toJson() const { return encode(); }

  private:
    ApiV1Info(Decoding tag, const Json& object) : ApiInfo(tag, object) {}
};

// The dedicated-IP token service: no path, proxy path "dip", and the Authorization value its requests send.
class DIPApiInfo : public ApiInfo {
  public:
    DIPApiInfo(std::string host, std::string auth)
        : ApiInfo(std::nullopt, "dip", std::move(host)), auth_(std::move(auth)) {}
    static std::shared_ptr<DIPApiInfo> fromJson(const Json& value);
    OrderedJson toJson() const;

    const std::string& auth() const { return auth_; }
    void setAuth(std::string auth) { auth_ = std::move(auth); }

  private:
    DIPApiInfo(Decoding tag, const Json& object) : ApiInfo(tag, object) {}
    std::string auth_;
};

// The REST API, version 2: path "v2", proxy path "apiv2".
class ApiV2Info : public ApiInfo {
  public:
    explicit ApiV2Info(std::string host) : ApiInfo(std::string("v2"), "apiv2", std::move(host)) {}
    static std::shared_ptr<ApiV2Info> fromJson(const Json& value);
    OrderedJson toJson() const { return encode(); }

  private:
    ApiV2Info(Decoding tag, const Json& object) : ApiInfo(tag, object) {}
};

// The payment service of a channel. Its prefixes come from the channel's configuration.
class PaymentApiInfo : public ApiInfo {
  public:
    PaymentApiInfo(std::string host, std::optional<std::string> path, std::string proxyPath)
        : ApiInfo(std::move(path), std::move(proxyPath), std::move(host)) {}
    static std::shared_ptr<PaymentApiInfo> fromJson(const Json& value);
    OrderedJson toJson() const { return encode(); }

  private:
    PaymentApiInfo(Decoding tag, const Json& object) : ApiInfo(tag, object) {}
};

}  // namespace hv::api
