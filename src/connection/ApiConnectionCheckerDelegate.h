#pragma once

#include "api/core/API.h"
#include "connection/ConnectionCheckerTypes.h"
#include "platform/http/HttpSession.h"

namespace hv::connection {

// The API facade as the connection tester's delegate.
class ApiConnectionCheckerDelegate final : public ConnectionCheckerApiDelegate {
  public:
    explicit ApiConnectionCheckerDelegate(api::API& api) : api_(api) {}

    // Rebuilds the API session, then asks for the service status: success, or success through a meta proxy,
    // or "api not reachable".
    void checkApi(std::function<void(ConnectionCheckerResult)> completion) override;
    // The best-location servers for IKEv2; empty when signed out, for a locked client, or on failure.
    void fetchCandidateServers(std::function<void(api::ServerList)> completion) override;
    // Through the API's own session, so its trust evaluation and routing apply.
    void checkCaptivePortal(const std::string& url, CaptiveCompletion completion) override;
    std::optional<std::vector<api::ConnectionCheckEndpoint>> captiveEndpoints() const override;

  private:
    api::API& api_;
};

// GET of `url` on `session`: the answer's status and body, or 0 and none when no HTTP answer came.
void requestCaptivePortal(HttpSession& session, const std::string& url,
                          ConnectionCheckerApiDelegate::CaptiveCompletion completion);

}  // namespace hv::connection
