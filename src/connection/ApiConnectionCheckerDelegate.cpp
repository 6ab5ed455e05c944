/*
 * Answers the connection tester's questions with the API facade: whether the service can be
 * reached, which servers to try, and what a captive-portal address returns. Each request reports
 * through its completion, and failures arrive there as ordinary values: a result code, an empty
 * list, or status 0.
 */
#include "connection/ApiConnectionCheckerDelegate.h"

#include "api/model/Subscription.h"
#include "log/Log.h"

namespace hv::connection {

void requestCaptivePortal(HttpSession& session, const std::string& url,
                          ConnectionCheckerApiDelegate::CaptiveCompletion completion) {
    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = url;
    session.send(std::move(request), [completion = std::move(completion)](HttpResponse response) {
        // Status 0 stands for no HTTP answer. Any other status, a 302 or 404 included, is passed
        // on with its body for the caller to judge.
        if (response.status == 0) {
            completion(0, std::nullopt);
        } else {
            completion(response.status, std::move(response.body));
        }
    });
}

void ApiConnectionCheckerDelegate::checkApi(std::function<void(ConnectionCheckerResult)> completion) {
    // The session is rebuilt first so that the status request runs on the new one. The callback
    // uses this object again, so it must live until the answer comes.
    api_.recreateSession();
    api_.getStatus([this, completion = std::move(completion)](api::Result<api::Status> result) {
        if (!result) {
            completion(ConnectionCheckerResult::apiNotReachable);
            return;
        }
        completion(api_.isUsingMetaProxy() ? ConnectionCheckerResult::successWithMetaProxy
                                           : ConnectionCheckerResult::success);
    });
}

void ApiConnectionCheckerDelegate::fetchCandidateServers(std::function<void(api::ServerList)> completion) {
    const auto user = api_.user();
    if (!user || user->subscription.hasFeature(api::FeatureId::lockClient)) {
        completion({});
        return;
    }
    api_.getLocationServers(std::string(), api::APIProtocol::ikev2, api::ServerProfile::general, std::nullopt,
                            [completion = std::move(completion)](api::Result<api::ServerList> result) {
                                // A failed request becomes an empty list, which the caller cannot
                                // tell from a location without servers.
                                completion(result ? std::move(result.value()) : api::ServerList{});
                            });
}

void ApiConnectionCheckerDelegate::checkCaptivePortal(const std::string& url, CaptiveCompletion completion) {
    const auto session = api_.sessionManager();
    if (!session) {
        // A missing session is reported just like a request that got no answer.
        completion(0, std::nullopt);
        return;
    }
    requestCaptivePortal(*session, url, std::move(completion));
}

std::optional<std::vector<api::ConnectionCheckEndpoint>> ApiConnectionCheckerDelegate::captiveEndpoints()
    const {
    const auto& status = api_.status();
    // No value means that no status has been fetched yet. Once there is one, the list has at least
    // one entry: null entries are dropped, and the default endpoint stands in if nothing remains.
    // For example, {null, A} gives {A}, while {null} gives the default.
    if (!status) return std::nullopt;
    std::vector<api::ConnectionCheckEndpoint> endpoints;
    if (status->consumerConfiguration && status->consumerConfiguration->settings) {
        for (const auto& endpoint : status->consumerConfiguration->settings->captiveEndpoints) {
            if (endpoint) endpoints.push_back(*endpoint);
        }
    }
    if (endpoints.empty()) endpoints.push_back(*api::defaultCaptiveEndpoint());
    return endpoints;
}

}  // namespace hv::connection
