#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/core/APICache.h"
#include "api/core/ApiError.h"
#include "api/core/ApiUrl.h"
#include "api/core/OAuthHeader.h"
#include "api/core/ParameterEncoding.h"
#include "api/core/RateLimits.h"
#include "api/model/TokenRecord.h"
#include "platform/http/HttpSession.h"
#include "platform/http/Reachability.h"

namespace hv::api {

class ApiCall;

// The one road every request of the version-1 backend takes: reachability, rate limits and the response
// cache, sending on the HTTP session, and the mapping of the answer's status to a result.
//
// Completions of answered requests run on the session's response queue (the main queue); requests that are
// not sent (network down, endpoint blocked, unusable URL or credentials) complete at once on the caller's
// thread. Every request completes exactly once, with a body (2xx) or with an error.
class RequestPipeline {
  public:
    // (body, status code, error): exactly one of body and error is present.
    using Completion = std::function<void(std::optional<std::string>, int, std::optional<ApiError>)>;

    RequestPipeline(OAuthConsumer consumer, std::shared_ptr<ApiUrl> apiUrl,
                    std::shared_ptr<HttpSession> session,
                    std::shared_ptr<const Reachability> reachability = Reachability::system());

    // Replaces the HTTP session; requests in flight on the old one complete with notReachable.
    void setSession(std::shared_ptr<HttpSession> session);
    std::shared_ptr<HttpSession> session() const;

    const std::optional<OAuthToken>& oauthToken() const { return oauthToken_; }
    void setOAuthToken(std::optional<OAuthToken> token);
    // The "Authorization" value (with the token part unless withoutToken or no usable pair); none when a
    // consumer or token value holds CR, LF, NUL or a double quote.
    std::optional<std::string> authorizationHeader(bool withoutToken) const;

    RateLimits& rateLimits() { return *rateLimits_; }
    APICache& cache() { return *cache_; }
    ApiUrl& apiUrl() { return *apiUrl_; }

    // The per-call sender: "Content-Type" and "Accept" application/json, "Authorization" (without the token
    // part for the dedicated-IP candidates), the call's own headers; the call's parameters and encoding; the
    // answer goes to the call's handleResponse().
    void send(std::shared_ptr<ApiCall> call);
    // The update-user sender: headers as send(); success for any answer without error.
    void sendUpdateUser(std::shared_ptr<ApiCall> call, std::function<void(VoidResult)> completion);
    // The web-token sender: only "Authorization"; the body read as UTF-8 text is the token.
    void sendAuthToken(std::shared_ptr<ApiCall> call, std::function<void(Result<std::string>)> completion);

    // Sends `call` with the given parameters, encoding, headers (to which "Host" is added) and method.
    void sendRequest(std::shared_ptr<ApiCall> call, const Parameters& parameters, ParameterEncoding encoding,
                     HttpHeaders headers, HttpMethod method, int retryCount, Completion completion);

  private:
    // What an answer touches. Shared with every request in flight, so an answer that arrives after the
    // backend was rebuilt (and this pipeline destroyed) still finds it.
    struct AnswerState {
        RateLimits rateLimits;
        APICache cache;
    };
    static void handleAnswer(AnswerState& state, const std::shared_ptr<ApiCall>& call, HttpMethod method,
                             const std::string& cacheKey, HttpResponse response,
                             const Completion& completion);
    // Cached answers are kept per URL and per signed-in token, so one account never sees another's.
    std::string cacheKey(const std::string& url) const;
    // Headers 1 to 4 of the per-call sender, or the error that stops the request.
    std::optional<ApiError> standardHeaders(const ApiCall& call, HttpHeaders& headers) const;

    const OAuthConsumer consumer_;
    std::shared_ptr<ApiUrl> apiUrl_;
    std::shared_ptr<const Reachability> reachability_;
    mutable std::mutex sessionMutex_;
    std::shared_ptr<HttpSession> session_;
    std::optional<OAuthToken> oauthToken_;
    // What cacheKey() adds for the token, worked out once per token.
    std::optional<std::string> tokenHash_;
    std::shared_ptr<AnswerState> answerState_ = std::make_shared<AnswerState>();
    RateLimits* rateLimits_ = &answerState_->rateLimits;
    APICache* cache_ = &answerState_->cache;
};

}  // namespace hv::api
