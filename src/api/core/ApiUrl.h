#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/core/ApiInfo.h"

namespace hv::api {

// The endpoint descriptors the client uses. They are held by reference: whoever holds the same descriptor
// sees a switch to or from a meta proxy made here.
class ApiUrl {
  public:
    // Empty hosts and an empty dedicated-IP Authorization value: the set the API starts with.
    ApiUrl();
    ApiUrl(std::shared_ptr<ApiV1Info> api, std::shared_ptr<DIPApiInfo> dipApi,
           std::shared_ptr<PaymentApiInfo> paymentApi = nullptr);

    const std::shared_ptr<ApiV1Info>& api() const { return api_; }
    void setApi(std::shared_ptr<ApiV1Info> api) { api_ = std::move(api); }
    const std::shared_ptr<DIPApiInfo>& dipApi() const { return dipApi_; }
    void setDipApi(std::shared_ptr<DIPApiInfo> dipApi) { dipApi_ = std::move(dipApi); }
    // Absent for channels without a payment service.
    const std::shared_ptr<PaymentApiInfo>& paymentApi() const { return paymentApi_; }
    void setPaymentApi(std::shared_ptr<PaymentApiInfo> paymentApi) { paymentApi_ = std::move(paymentApi); }

    // Points the REST API and the dedicated-IP service at a meta proxy, or back at their hosts (nullopt).
    void setMetaproxy(const std::optional<std::string>& metaproxy);

    // {"api": ..., "dipApi": ..., "paymentApi": ... (only when present)}. "api" and "dipApi" are required.
    static ApiUrl fromJson(const Json& value);
    OrderedJson toJson() const;

  private:
    std::shared_ptr<ApiV1Info> api_;
    std::shared_ptr<DIPApiInfo> dipApi_;
    std::shared_ptr<PaymentApiInfo> paymentApi_;
};

}  // namespace hv::api
