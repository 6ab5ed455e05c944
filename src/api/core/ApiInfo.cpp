/*
 * Builds base URLs from a service descriptor and converts descriptors to and from JSON. The base
 * class reads and writes the shared fields, while the derived factories check that the value is an
 * object and add what is their own.
 */
#include "api/core/ApiInfo.h"

namespace hv::api {

void ApiInfo::setHost(std::string host) {
    host_ = std::move(host);
    metaproxy_.reset();
}

std::string ApiInfo::baseUrl() const {
    std::string url = "https://" + currentHost();
    if (metaproxy_) {
        url += "/" + proxyPath_;
    } else if (path_) {
        url += "/" + *path_;
    }
    return url;
}

ApiInfo::ApiInfo(Decoding, const Json& object)
    : path_(json::optionalString(object, "path")),
      proxyPath_(json::requiredString(object, "proxyPath")),
      host_(json::requiredString(object, "host")),
      metaproxy_(json::optionalString(object, "metaproxy")) {}

OrderedJson ApiInfo::encode(const OrderedJson& between) const {
    OrderedJson out = OrderedJson::object();
    if (path_) out["path"] = *path_;
    out["proxyPath"] = proxyPath_;
    // An entry named like a field already written replaces that field's value, so extra keys must
    // differ from the shared ones.
    for (const auto& [key, value] : between.items()) out[key] = value;
    out["host"] = host_;
    if (metaproxy_) out["metaproxy"] = *metaproxy_;
    return out;
}

std::shared_ptr<ApiV1Info> ApiV1Info::fromJson(const Json& value) {
    // The decoding constructor is private, which std::make_shared cannot reach, hence the plain
    // new.
    return std::shared_ptr<ApiV1Info>(new ApiV1Info(Decoding{}, json::object(value, "ApiV1Info")));
}

std::shared_ptr<ApiV2Info> ApiV2Info::fromJson(const Json& value) {
    return std::shared_ptr<ApiV2Info>(new ApiV2Info(Decoding{}, json::object(value, "ApiV2Info")));
}

std::shared_ptr<PaymentApiInfo> PaymentApiInfo::fromJson(const Json& value) {
    return std::shared_ptr<PaymentApiInfo>(
        new PaymentApiInfo(Decoding{}, json::object(value, "PaymentApiInfo")));
}

std::shared_ptr<DIPApiInfo> DIPApiInfo::fromJson(const Json& value) {
    const Json& object = json::object(value, "DIPApiInfo");
    // The base reads "proxyPath" and "host" first; "auth" is required as well.
    auto info = std::shared_ptr<DIPApiInfo>(new DIPApiInfo(Decoding{}, object));
    info->auth_ = json::requiredString(object, "auth");
    return info;
}

OrderedJson DIPApiInfo::toJson() const {
    OrderedJson between = OrderedJson::object();
    between["auth"] = auth_;
    return encode(between);
}

}  // namespace hv::api
