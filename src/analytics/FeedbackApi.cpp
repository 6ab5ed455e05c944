/*
 * Creates a click record with a POST and reads one back by id with a GET, then delivers the
 * decoded item through a completion. Both requests share one send step and one response check, and
 * every failure reaches the completion as an empty optional without a reason. Failures found
 * before sending call the completion at once, inside the caller's own call, so callers must be
 * ready for that.
 */
#include "analytics/FeedbackApi.h"

#include "analytics/UrlText.h"
#include "api/core/ParameterEncoding.h"
#include "platform/http/HttpRequest.h"

namespace hv::analytics {
namespace {

// The id becomes one path segment. A slash would add a level, and "." or ".." would be resolved as
// path steps, so "a/b" is refused while "a.b" passes.
bool isSafePathSegment(const std::string& id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

}  // namespace

FeedbackApi::FeedbackApi(std::string baseUrl, std::map<std::string, std::string> parameters,
                         std::shared_ptr<HttpSession> session)
    : baseUrl_(std::move(baseUrl)), parameters_(std::move(parameters)), session_(std::move(session)) {}

void FeedbackApi::createClick(Completion completion) {
    if (!isAbsoluteUrl(baseUrl_)) {
        completion(std::nullopt);
        return;
    }
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = baseUrl_;
    // The body is constant, and the configured parameters are not added here; only fetchClick
    // sends them.
    request.body = R"({"clickData":{"custom":{"installationCounter":1}}})";
    setHeader(request.headers, "Content-Type", "application/json");
    send(std::move(request), std::move(completion));
}

void FeedbackApi::fetchClick(const std::string& id, Completion completion) {
    if (!isAbsoluteUrl(baseUrl_) || !isSafePathSegment(id)) {
        completion(std::nullopt);
        return;
    }
    std::string url = baseUrl_;
    // Adds the separator only when missing: a base ending in "/clicks" or "/clicks/" with id "7"
    // gives "/clicks/7" either way.
    if (url.empty() || url.back() != '/') url.push_back('/');
    url += percentEncode(id);
    api::Parameters query;
    for (const auto& [key, value] : parameters_) query.emplace(key, value);
    // With no parameters the "?" is left out too.
    if (!query.empty()) url += "?" + api::queryString(query);

    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = std::move(url);
    send(std::move(request), std::move(completion));
}

void FeedbackApi::send(HttpRequest request, Completion completion) {
    if (!session_) {
        completion(std::nullopt);
        return;
    }
    // The object may be gone when the answer comes: the handler keeps only the completion.
    session_->send(std::move(request), [completion = std::move(completion)](const HttpResponse& response) {
        handleClickResponse(response, completion);
    });
}

void FeedbackApi::handleClickResponse(const HttpResponse& response, const Completion& completion) {
    // Only status 200 counts as success; another 2xx, or a 200 with an empty body, is reported as
    // no item.
    if (response.error || response.status != 200 || response.body.empty()) {
        completion(std::nullopt);
        return;
    }
    auto decoded = FeedbackItem::decode(response.body);
    if (!decoded) {
        completion(std::nullopt);
        return;
    }
    completion(std::move(decoded.value()));
}

}  // namespace hv::analytics
