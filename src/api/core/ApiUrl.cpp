/*
 * Groups the service descriptors, switches two of them to a meta proxy together and maps the group
 * to and from JSON. Copies of the group share the same descriptors, so a switch made through one
 * copy shows in the others.
 */
#include "api/core/ApiUrl.h"

namespace hv::api {

ApiUrl::ApiUrl() : ApiUrl(std::make_shared<ApiV1Info>(""), std::make_shared<DIPApiInfo>("", "")) {}

ApiUrl::ApiUrl(std::shared_ptr<ApiV1Info> api, std::shared_ptr<DIPApiInfo> dipApi,
               std::shared_ptr<PaymentApiInfo> paymentApi)
    : api_(std::move(api)), dipApi_(std::move(dipApi)), paymentApi_(std::move(paymentApi)) {}

// The payment descriptor keeps its own meta proxy setting. Both pointers are used unchecked and
// must not be null.
void ApiUrl::setMetaproxy(const std::optional<std::string>& metaproxy) {
    api_->setMetaproxy(metaproxy);
    dipApi_->setMetaproxy(metaproxy);
}

ApiUrl ApiUrl::fromJson(const Json& value) {
    const Json& object = json::object(value, "ApiUrl");
    auto api = ApiV1Info::fromJson(json::required(object, "api"));
    auto dipApi = DIPApiInfo::fromJson(json::required(object, "dipApi"));
    std::shared_ptr<PaymentApiInfo> payment;
    // Without the key the pointer stays null, and toJson() then leaves the key out again.
    if (const Json* p = json::find(object, "paymentApi")) payment = PaymentApiInfo::fromJson(*p);
    return ApiUrl(std::move(api), std::move(dipApi), std::move(payment));
}

OrderedJson ApiUrl::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["api"] = api_->toJson();
    out["dipApi"] = dipApi_->toJson();
    if (paymentApi_) out["paymentApi"] = paymentApi_->toJson();
    return out;
}

}  // namespace hv::api
