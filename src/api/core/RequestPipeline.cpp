/*
 * Takes a call from its headers to its completion. send(), sendUpdateUser() and sendAuthToken()
 * differ in the headers they build and in how they translate the outcome; all three hand over to
 * sendRequest(). That checks the URL, reachability and the rate limit in turn, then passes the
 * request to the session, and handleAnswer() maps the response to a body or an error. Both halves
 * work on the same AnswerState: a successful GET fills the cache and a 429 sets the limit, and
 * later sendRequest() calls consult both.
 */
#include "api/core/RequestPipeline.h"

#include <source_location>

#include "api/core/ApiNotification.h"
#include "api/core/HttpStatus.h"
#include "api/core/RateLimitedNotification.h"
#include "api/core/RetryAfter.h"
#include "api/core/Sha512.h"
#include "api/model/calls/ApiCall.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/NotificationCenter.h"
#include "platform/http/CurlCommand.h"

namespace hv::api {
namespace {

// The text `render(source)`, scrubbed, is only made when a destination takes the level, and only once for all
// of them. `source` is copied only when the text is made after the call (log::writeRendered).
// The line is the caller's.
template <typename Source, typename Render>
void logScrubbed(log::LogLevel level, const Source& source, Render render, const char* function,
                 std::source_location where = std::source_location::current()) {
    log::writeRendered(
        level, source, [render](const Source& from) { return obfuscateSensitiveData(render(from)); },
        function, where.file_name(), static_cast<int>(where.line()));
}
constexpr const char* kSendRequest =
    "sendRequest(apiCall:parameters:encoding:headers:method:retryCount:onCompletion:)";

// Strict check that decodes each sequence to its code point, so that overlong forms and surrogates
// fail too. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (c >= 0x80) {
            if ((c >> 5) == 0x6) {
                extra = 1;
            } else if ((c >> 4) == 0xE) {
                extra = 2;
            } else if ((c >> 3) == 0x1E) {
                extra = 3;
            } else {
                // A continuation byte in lead position (0x80 to 0xBF) ends up here, as do 0xF8 and
                // above.
                return false;
            }
        }
        // A sequence cut off by the end of the text is invalid; this also keeps the reads of
        // text[i + k] in bounds.
        if (i + extra >= text.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three further bytes. For C3 A9 that leaves 3, and (3 << 6) | 0x29 gives 0xE9.
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Each length has a smallest code point it may carry. C0 AF decodes to 0x2F, which fits in
        // one byte, and is refused.
        if ((extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

RequestPipeline::RequestPipeline(OAuthConsumer consumer, std::shared_ptr<ApiUrl> apiUrl,
                                 std::shared_ptr<HttpSession> session,
                                 std::shared_ptr<const Reachability> reachability)
    : consumer_(std::move(consumer)),
      apiUrl_(std::move(apiUrl)),
      reachability_(std::move(reachability)),
      session_(std::move(session)) {
    // The secret becomes part of the Authorization header, and requests are logged as curl command
    // lines, so the log has to know it before the first request.
    log::addMaskedSecret(consumer_.secret);
}

void RequestPipeline::setSession(std::shared_ptr<HttpSession> session) {
    std::shared_ptr<HttpSession> old;
    {
        std::lock_guard lock(sessionMutex_);
        old = std::exchange(session_, std::move(session));
    }
    // Cancelled after the lock is released: a completion that runs during the cancellation and
    // sends again would call session() and block on the same non-recursive mutex.
    if (old) old->invalidateAndCancel();
}

std::shared_ptr<HttpSession> RequestPipeline::session() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

void RequestPipeline::setOAuthToken(std::optional<OAuthToken> token) {
    if (token) {
        log::addMaskedSecret(token->token);
        log::addMaskedSecret(token->secret);
    }
    oauthToken_ = std::move(token);
    // The first 32 hex digits (128 bits) of the hash tell accounts apart without the token itself
    // becoming part of cache keys. A missing or empty token leaves no hash.
    tokenHash_ = oauthToken_ && !oauthToken_->token.empty()
                     ? std::optional(sha512Hex(oauthToken_->token).substr(0, 32))
                     : std::nullopt;
}

std::optional<std::string> RequestPipeline::authorizationHeader(bool withoutToken) const {
    std::optional<OAuthTokenPair> pair;
    if (oauthToken_) pair = OAuthTokenPair{oauthToken_->token, oauthToken_->secret};
    // The qualification is needed because this member hides the namespace function of the same
    // name.
    return api::authorizationHeader(consumer_, pair, withoutToken);
}

std::string RequestPipeline::cacheKey(const std::string& url) const {
    // URL "U" with hash "H" is kept under "U#H"; signed out, the key is "U" alone.
    return tokenHash_ ? url + "#" + *tokenHash_ : url;
}

std::optional<ApiError> RequestPipeline::standardHeaders(const ApiCall& call, HttpHeaders& headers) const {
    const auto authorization = authorizationHeader(call.endpoint() == Endpoint::serversDip);
    if (!authorization) {
        // A missing header does not say which value was refused, so the consumer is checked again.
        // If its key and secret pass, the token pair was at fault and a new sign-in is asked for.
        const bool consumerOk = isSafeOAuthValue(consumer_.key) && isSafeOAuthValue(consumer_.secret);
        return consumerOk ? ApiError(LoginError::loginRequired) : ApiError(LoginError::invalidConsumerKey);
    }
    setHeader(headers, "Content-Type", "application/json");
    setHeader(headers, "Accept", "application/json");
    setHeader(headers, "Authorization", *authorization);
    if (auto own = call.headers()) {
        for (const auto& [name, value] : *own) setHeader(headers, name, value);
    }
    return std::nullopt;
}

void RequestPipeline::send(std::shared_ptr<ApiCall> call) {
    HttpHeaders headers;
    if (auto error = standardHeaders(*call, headers)) {
        call->handleResponse(std::nullopt, 0, error);
        return;
    }
    // Read into locals before the call is moved: argument evaluation order is unspecified, so
    // reading them inside the sendRequest() argument list could go through an already emptied
    // pointer.
    const Parameters parameters = call->parameters();
    const ParameterEncoding encoding = call->encoding();
    const HttpMethod method = call->method();
    // A second reference, because `call` is given away below; it keeps the call alive until its
    // answer has been handled.
    auto answered = call;
    sendRequest(std::move(call), parameters, encoding, std::move(headers), method, 0,
                [answered](std::optional<std::string> data, int status, std::optional<ApiError> error) {
                    answered->handleResponse(data, status, error);
                });
}

void RequestPipeline::sendUpdateUser(std::shared_ptr<ApiCall> call,
                                     std::function<void(VoidResult)> completion) {
    HttpHeaders headers;
    if (auto error = standardHeaders(*call, headers)) {
        completion(*error);
        return;
    }
    const Parameters parameters = call->parameters();
    const ParameterEncoding encoding = call->encoding();
    const HttpMethod method = call->method();
    sendRequest(std::move(call), parameters, encoding, std::move(headers), method, 0,
                [completion](std::optional<std::string>, int, std::optional<ApiError> error) {
                    // The body is dropped; only the presence of an error decides the result.
                    if (error) {
                        completion(*error);
                    } else {
                        completion(std::monostate{});
                    }
                });
}

void RequestPipeline::sendAuthToken(std::shared_ptr<ApiCall> call,
                                    std::function<void(Result<std::string>)> completion) {
    const auto authorization = authorizationHeader(false);
    if (!authorization) {
        // Reported for an unusable consumer value as well; unlike standardHeaders(), this sender
        // does not tell the two cases apart.
        completion(LoginError::loginRequired);
        return;
    }
    HttpHeaders headers;
    // The reverse of the order in standardHeaders(): the call's own headers come first and
    // Authorization is set on top of them.
    if (auto own = call->headers()) headers = *own;
    setHeader(headers, "Authorization", *authorization);
    const Parameters parameters = call->parameters();
    const ParameterEncoding encoding = call->encoding();
    const HttpMethod method = call->method();
    sendRequest(std::move(call), parameters, encoding, std::move(headers), method, 0,
                [completion](std::optional<std::string> data, int, std::optional<ApiError> error) {
                    if (error) {
                        completion(*error);
                    } else if (!data || !isValidUtf8(*data)) {
                        // The token is handed on as text, so a body that is not UTF-8 is an error
                        // even with a 2xx status.
                        completion(ResponseError::unknownError());
                    } else {
                        completion(*data);
                    }
                });
}

void RequestPipeline::sendRequest(std::shared_ptr<ApiCall> call, const Parameters& parameters,
                                  ParameterEncoding encoding, HttpHeaders headers, HttpMethod method, int,
                                  Completion completion) {
    const std::optional<std::string> url = call->url();
    if (!url) {
        completion(std::nullopt, 0, ResponseError::unknownError());
        return;
    }
    if (!reachability_->isReachable(*url)) {
        completion(std::nullopt, 0, ResponseError::notReachable());
        return;
    }
    setHeader(headers, "Host", apiUrl_->api()->host());
    HttpRequest request{method, *url, std::move(headers), std::nullopt};
    // Must come before cacheKey(): for a GET with URL encoding the parameters move into
    // request.url, and without them two different queries would share one cache entry.
    encodeParameters(request, parameters, encoding);

    const Endpoint endpoint = call->endpoint();
    // Location and server lists run to megabytes; every other answer is a few hundred bytes.
    request.acceptsCompression = endpoint == Endpoint::servers;
    std::string key = cacheKey(request.url);
    // The cache is read only while the endpoint is blocked. Otherwise a GET goes to the network
    // even if an answer is stored.
    if (rateLimits_->get(endpoint)) {
        // Only a GET may be answered from memory: a sign-in, a sign-out or an account change must reach the
        // service or fail.
        if (method == HttpMethod::get) {
            if (auto stored = cache_->get(key)) {
                completion(stored->data, stored->status, std::nullopt);
                return;
            }
        }
        // Made up locally with status 429, as if the service had answered. No notification is
        // posted here; that happens only when a real 429 arrives.
        completion(std::nullopt, rawValue(HttpStatus::tooManyRequests), ResponseError::rateLimited());
        return;
    }

    logScrubbed(
        log::LogLevel::debug, request, [](const HttpRequest& sent) { return curlCommandLine(sent); },
        kSendRequest);
    // The local copy keeps the session object alive through send(), even if setSession() replaces
    // it meanwhile.
    auto session = this->session();
    // Captures the shared state and not `this`, since the pipeline may be gone when the answer
    // comes. The key is fixed at sending time, so an answer that arrives after an account change
    // is still stored under the account that asked.
    auto onAnswer = [state = answerState_, call = std::move(call), method, key = std::move(key),
                     completion = std::move(completion)](HttpResponse response) {
        handleAnswer(*state, call, method, key, std::move(response), completion);
    };
    if (!session) {
        // Goes through the normal answer path, so a missing session completes with notReachable
        // like other transport errors.
        onAnswer(HttpResponse{0, {}, {}, TransportError{TransportErrorCode::cancelled, "no session"}});
        return;
    }
    session->send(std::move(request), std::move(onAnswer));
}

void RequestPipeline::handleAnswer(AnswerState& state, const std::shared_ptr<ApiCall>& call,
                                   HttpMethod method, const std::string& key, HttpResponse response,
                                   const Completion& completion) {
    // A transport error overrides whatever status the response carries.
    const int status = response.error ? 0 : response.status;
    logScrubbed(
        log::LogLevel::debug, status, [](int code) { return "statuscode: " + std::to_string(code); },
        kSendRequest);
    std::string& body = response.body;
    // Asking first spares the UTF-8 scan and the excerpt when no destination takes verbose lines.
    if (!body.empty() && log::willWrite(log::LogLevel::verbose)) {
        logScrubbed(
            log::LogLevel::verbose, std::string_view("response data:"),
            [](std::string_view text) { return std::string(text); }, kSendRequest);
        // A body (a server list runs to megabytes) is logged up to a bound, scrubbed once. One within the
        // bound (every answer but the lists) is copied when its text is made later; a longer one is cut here
        // rather than copied whole.
        auto excerpt = [](std::string_view text) {
            return isValidUtf8(text)
                       ? log::obfuscatedExcerpt(text)
                       : "Unable to parse into a String " + std::to_string(text.size()) + " bytes";
        };
        if (body.size() <= log::kLoggedTextLimit) {
            log::writeRendered(log::LogLevel::verbose, body, excerpt, kSendRequest, __FILE__, __LINE__);
        } else {
            log::write(log::LogLevel::verbose, excerpt(body), kSendRequest, __FILE__, __LINE__);
        }
    }
    // These answers have no body by definition. Elsewhere an empty body counts as a failed
    // transfer: a GET answered with 200 and nothing else completes with notReachable and status 0.
    // This is decided before the status is mapped, so an empty 404 ends the same way.
    const bool emptyBodyAllowed = status == 204 || status == 205 || method == HttpMethod::head;
    if (response.error || status == 0 || (body.empty() && !emptyBodyAllowed)) {
        completion(std::nullopt, 0, ResponseError::notReachable());
        return;
    }
    if (status >= 200 && status <= 299) {
        // Stored before the next line moves the body out. Only GET answers are kept, matching the
        // lookup in sendRequest().
        if (method == HttpMethod::get) state.cache.set(body, status, key);
        completion(std::move(body), status, std::nullopt);
        return;
    }
    switch (status) {
        case 400:
            // Two causes share status 400; only the text in the body tells the activation limit
            // from an ordinary bad request.
            completion(std::nullopt, status,
                       isValidUtf8(body) && body.find("MAXIMUM ACTIVATIONS REACHED") != std::string::npos
                           ? ResponseError::maximumActivationsReached()
                           : ResponseError::badRequest());
            return;
        case 401:
            completion(std::nullopt, status, ResponseError::unauthorized());
            return;
        case 402:
            completion(std::nullopt, status, ResponseError::paymentRequired());
            return;
        case 403:
            completion(std::nullopt, status, ResponseError::forbidden());
            return;
        case 404:
            completion(std::nullopt, status, ResponseError::notFound());
            return;
        case 429: {
            const Endpoint endpoint = call->endpoint();
            // The limit is set before observers and the completion run, so a request they send at
            // once to this endpoint already finds it blocked.
            state.rateLimits.set(endpoint, retryAfterSeconds(response.header("Retry-After")));
            postRateLimited(endpoint);
            completion(std::nullopt, status, ResponseError::rateLimited());
            return;
        }
        default:
            // Takes the remaining statuses, such as 500 or an unfollowed 302. The body travels as
            // the error's message if it is readable text.
            completion(std::nullopt, status,
                       isValidUtf8(body) ? ResponseError::genericError(body) : ResponseError::unknownError());
    }
}

}  // namespace hv::api
