#include "api/core/ApiVersion2.h"

#include "api/core/ApiDeployment.h"
#include "platform/http/HttpSession.h"

namespace hv::api {

std::string ApiVersion2::baseUrl() const {
    return ApiDeployment::apiVersion2BaseUrl();
}

std::shared_ptr<HttpSession> ApiVersion2::sessionManager() const {
    // The HTTP client's shared default session: made on first use, default trust evaluation.
    static const auto shared = std::make_shared<HttpSession>();
    return shared;
}

}  // namespace hv::api
