#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/core/ApiUrl.h"
#include "api/core/RateLimits.h"
#include "api/model/DipToken.h"

namespace hv {
class HttpSession;
}

namespace hv::api {

// The two requests of the dedicated-IP token service, sent on a backend's session: POST
// "v1/public/ips/tokens" (update) and POST "dip/prolong" (renewal) below the dedicated-IP descriptor's base
// URL, so through the meta proxy in use when there is one. Each carries exactly "Authorization",
// "Content-Type" and "Accept" and no default parameters.
class DedicatedIPRequests {
  public:
    // `rateLimits` is shared so that an answer arriving after its backend was replaced still finds them.
    DedicatedIPRequests(std::shared_ptr<HttpSession> session, std::shared_ptr<RateLimits> rateLimits,
                        std::shared_ptr<const ApiUrl> apiUrl)
        : session_(std::move(session)), rateLimits_(std::move(rateLimits)), apiUrl_(std::move(apiUrl)) {}

    // Authorised with the descriptor's `auth` value as it is. Only a 2xx answer counts: an error answer must
    // not mark every dedicated IP as expired.
    void update(const DipTokenList& tokenList, std::function<void(DipUpdateResult)> completion) const;
    // Authorised with the account's OAuth value. Succeeds for a 2xx answer with a body.
    void renew(const std::string& token, const std::string& authorization,
               std::function<void(DipRenewResult)> completion) const;

  private:
    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<RateLimits> rateLimits_;
    std::shared_ptr<const ApiUrl> apiUrl_;
};

}  // namespace hv::api
