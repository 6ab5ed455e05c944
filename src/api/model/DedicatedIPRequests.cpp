/*
 * Carries out the dedicated-IP refresh and renewal as POST requests with JSON bodies. Both follow
 * one path: build the request, check the endpoint's rate limit, send, handle the shared failures
 * and then judge the answer itself. The rate limits link the calls over time, since a 429 answer
 * stores a block that a later send for the same endpoint meets before any traffic. Failures before
 * sending reach the completion on the caller's thread, answers on the main queue.
 */
#include "api/model/DedicatedIPRequests.h"

#include "api/core/ApiCallUrl.h"
#include "api/core/ApiLog.h"
#include "api/core/RateLimitedNotification.h"
#include "api/core/RetryAfter.h"
#include "log/LogScrubber.h"
#include "platform/http/CurlCommand.h"
#include "platform/http/HttpSession.h"
#include "platform/secret/SecretStore.h"

namespace hv::api {
namespace {

// Gives status and size but not the content, so bodies do not reach the error log this way.
std::string describe(const HttpResponse& response) {
    if (response.error) return "nil";
    return "HTTP " + std::to_string(response.status) + ", " + std::to_string(response.body.size()) + " bytes";
}

// Builds the request, or the error that stops it before sending.
std::variant<HttpRequest, DipError> buildRequest(const ApiUrl& apiUrl, const char* path,
                                                 const OrderedJson& body, const std::string& authorization) {
    const auto& dip = apiUrl.dipApi();
    // A missing dedicated-IP API and a path that gives no URL end in the same error.
    const auto url = dip ? apiCallUrl(dip->baseUrl(), path) : std::nullopt;
    if (!url) return DipError::urlBadSemantic;
    std::string encoded;
    // Dumping throws when a token is not valid UTF-8; the request then stops here.
    try {
        encoded = body.dump();
    } catch (const OrderedJson::exception&) {
        return DipError::tokensJsonEncodingFailed;
    }
    return HttpRequest{HttpMethod::post,
                       *url,
                       {{"Authorization", authorization},
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json"}},
                       std::move(encoded)};
}

// Sends unless the endpoint is blocked; the answer arrives on the main queue. False when blocked.
bool send(HttpSession& session, RateLimits& rateLimits, Endpoint endpoint, HttpRequest request,
          std::function<void(HttpResponse)> onAnswer) {
    // A blocked request is dropped without calling onAnswer, so the caller has to report the
    // failure itself.
    if (rateLimits.get(endpoint)) return false;
    HV_API_LOG_DEBUG(curlCommandLine(request));
    session.send(std::move(request), std::move(onAnswer));
    return true;
}

// Steps shared by both answers: no answer, 429, no body. True when the answer was handled.
template <class Completion>
bool handleCommonFailures(const HttpResponse& response, RateLimits& rateLimits, Endpoint endpoint,
                          const Completion& completion) {
    // Comes first because a failed transfer has no meaningful status or body to look at.
    if (response.error) {
        completion(DipError::updateCallFailed);
        return true;
    }
    // Tested before the empty body, since a 429 often has none and would otherwise be reported as
    // unexspectedResponse without storing the limit.
    if (response.status == 429) {
        // The limit is stored before the completion runs, so a completion that retries at once
        // already finds the endpoint's new limit.
        rateLimits.set(endpoint, retryAfterSeconds(response.header("Retry-After")));
        postRateLimited(endpoint);
        completion(DipError::rateLimited);
        return true;
    }
    // Applies to any status: a 204 answer without a body is a failure here too.
    if (response.body.empty()) {
        completion(DipError::unexspectedResponse);
        HV_API_LOG_ERROR("Unexspected response. " + describe(response));
        return true;
    }
    return false;
}

}  // namespace

void DedicatedIPRequests::update(const DipTokenList& tokenList,
                                 std::function<void(DipUpdateResult)> completion) const {
    // Lets callers pass an empty function. The wrapper is copied into the answer handler and not
    // moved, because it is needed again below if the send is blocked.
    auto call = [completion = std::move(completion)](DipUpdateResult result) {
        if (completion) completion(std::move(result));
    };
    const auto& dip = apiUrl_->dipApi();
    // Without a dedicated-IP API buildRequest returns urlBadSemantic, so the fallback
    // authorization is never sent.
    auto request = buildRequest(*apiUrl_, "v1/public/ips/tokens", tokenList.toJson(), dip ? dip->auth() : "");
    if (auto* error = std::get_if<DipError>(&request)) {
        call(*error);
        return;
    }
    // The handler captures the wrapper and the rate limits but not this object, so it does not
    // touch the object's members when the answer arrives.
    const bool sent =
        send(*session_, *rateLimits_, Endpoint::dipUpdate, std::get<HttpRequest>(std::move(request)),
             [call, rateLimits = rateLimits_](HttpResponse response) {
                 if (handleCommonFailures(response, *rateLimits, Endpoint::dipUpdate, call)) return;
                 // Keeps error bodies away from the decoder: a 401 with a JSON text is reported as
                 // unexspectedResponse, not as parsingError.
                 if (response.status < 200 || response.status > 299) {
                     HV_API_LOG_ERROR("Unexspected response. " + describe(response));
                     call(DipError::unexspectedResponse);
                     return;
                 }
                 auto records = decodeListAnswer<DedicatedIP>(response.body);
                 if (!records) {
                     HV_API_LOG_ERROR("Parsing Error: " + records.error().description);
                     call(DipError::parsingError);
                     return;
                 }
                 call(std::move(records.value()));
             });
    // The handler will not run for a blocked request, so this is its one answer.
    if (!sent) call(DipError::rateLimited);
}

// The authorization comes from the caller here, whereas update takes it from the dedicated-IP API;
// the address comes from that API in both.
void DedicatedIPRequests::renew(const std::string& token, const std::string& authorization,
                                std::function<void(DipRenewResult)> completion) const {
    auto call = [completion = std::move(completion)](DipRenewResult result) {
        if (completion) completion(result);
    };
    auto request = buildRequest(*apiUrl_, "dip/prolong", DipToken{token}.toJson(), authorization);
    if (auto* error = std::get_if<DipError>(&request)) {
        call(*error);
        return;
    }
    const bool sent =
        send(*session_, *rateLimits_, Endpoint::dipProlong, std::get<HttpRequest>(std::move(request)),
             [call, rateLimits = rateLimits_](HttpResponse response) {
                 if (handleCommonFailures(response, *rateLimits, Endpoint::dipProlong, call)) return;
                 // Bytes that are not UTF-8 are kept out of the text log; this has no effect on
                 // the result.
                 if (isValidUtf8(response.body)) {
                     HV_API_LOG_DEBUG("DIPProlong renew call response json " + response.body);
                 }
                 // The status alone decides and the body is not decoded: 200 with any non-empty
                 // body succeeds, 404 fails.
                 if (response.status >= 200 && response.status <= 299) {
                     call(std::monostate{});
                 } else {
                     call(DipError::unexspectedResponse);
                 }
             });
    // As in update, the completion has not been called yet when the send is refused.
    if (!sent) call(DipError::rateLimited);
}

}  // namespace hv::api
