// Sign-in, sign-out and the status call of the version-1 backend.
#include "api/core/ApiVersion1.h"

#include "api/core/APIv1Keychain.h"
#include "api/core/ApiLog.h"
#include "api/core/MachineModel.h"
#include "log/LogScrubber.h"
#include "platform/MainQueue.h"

namespace hv::api {
namespace {

// The default argument is evaluated where logDebug is called, so the log names that line and not
// this wrapper.
void logDebug(const std::string& text, std::source_location where = std::source_location::current()) {
    logAt(log::LogLevel::debug, text, where);
}

// The error of a request whose Authorization value cannot be formed.
ApiError unusableCredentials(const RequestPipeline&, const std::optional<OAuthToken>& token) {
    // Blame goes by elimination: a pair with a half that isSafeOAuthValue rejects asks for a new
    // sign-in, while no pair, or a pair with both halves accepted, leaves the consumer key as the
    // cause.
    const bool tokenUnsafe = token && (!isSafeOAuthValue(token->token) || !isSafeOAuthValue(token->secret));
    return tokenUnsafe ? ApiError(LoginError::loginRequired) : ApiError(LoginError::invalidConsumerKey);
}

}  // namespace

void ApiVersion1::getUser(CallCompletion<User> completion) {
    pipeline_->send(std::make_shared<UserCallV1>(partnersId_, baseUrl(), std::move(completion)));
}

// Trades the user name and password for a token pair. Success means only that the pair is
// installed and stored; no user record is fetched here.
void ApiVersion1::login(const std::string& username, const std::string& password, bool resetDevices,
                        std::function<void(VoidResult)> completion) {
    auto call = std::make_shared<LoginCallV1>(resetDevices, partnersId_, baseUrl());
    // The credentials go into a copy of the call's parameters, which is sent in place of the
    // call's own set.
    Parameters form = call->parameters();
    form["x_auth_machinename"] = machineModel().value_or("Mac Desktop");
    form["x_auth_machineid"] = uuid_;
    form["x_auth_username"] = username;
    form["x_auth_password"] = password;
    form["x_auth_mode"] = std::string("client_auth");
    // Without a header nothing is sent, and the completion runs before login returns.
    const auto authorization = pipeline_->authorizationHeader(false);
    if (!authorization) {
        completion(unusableCredentials(*pipeline_, pipeline_->oauthToken()));
        return;
    }
    HttpHeaders headers{{"Content-Type", "application/json"},
                        {"Accept", "application/json"},
                        {"Authorization", *authorization}};
    // Keeps the backend alive until the answer arrives. This needs the object to be owned by a
    // shared_ptr, as the one from create() is.
    auto self = shared_from_this();
    pipeline_->sendRequest(
        call, form, ParameterEncoding::json, std::move(headers), HttpMethod::post, 0,
        [self, completion](std::optional<std::string> body, int, std::optional<ApiError> error) {
            // The error check must come first: the body is dereferenced below on the understanding
            // that an answer without an error carries one.
            if (error) {
                completion(*error);
                return;
            }
            auto token = decodeAnswer<OAuthToken>(*body);
            // A pair that could not stand in a header is no pair: it would never sign a request.
            if (!token || !isSafeOAuthValue(token.value().token) || !isSafeOAuthValue(token.value().secret)) {
                completion(LoginError::noOauthToken);
                return;
            }
            // Memory and keychain are both written before the completion runs, so the caller can
            // send signed requests from inside it.
            self->pipeline_->setOAuthToken(token.value());
            self->writeTokenItem(token.value().token, token.value().secret);
            completion(std::monostate{});
        });
}

// Tries out a pair the caller already has. It is installed before it is proven, because the user
// request is the test and needs it for signing. This overload does not write the keychain item.
void ApiVersion1::login(const std::string& token, const std::string& secret,
                        CallCompletion<User> completion) {
    pipeline_->setOAuthToken(OAuthToken::make(token, secret));
    auto self = shared_from_this();
    getUser([self, completion](Result<User> result) {
        // A failure of any kind, a network error included, drops the pair, and a pair that was set
        // before this login is not brought back.
        if (!result) self->pipeline_->setOAuthToken(std::nullopt);
        completion(std::move(result));
    });
}

// Signs out at the service first and locally second, so a pair is needed to start with.
void ApiVersion1::logout(std::function<void(VoidResult)> completion) {
    const auto& pair = pipeline_->oauthToken();
    if (!pair) {
        completion(DecodingError{DecodingError::Kind::valueNotFound, "", "Not logged in Error."});
        return;
    }
    auto call = std::make_shared<LogoutCallV1>(pair->token, partnersId_, baseUrl());
    const auto authorization = pipeline_->authorizationHeader(false);
    if (!authorization) {
        completion(unusableCredentials(*pipeline_, pair));
        return;
    }
    auto self = shared_from_this();
    pipeline_->sendRequest(
        call, Parameters{}, call->encoding(), HttpHeaders{{"Authorization", *authorization}}, call->method(),
        0, [self, completion](std::optional<std::string>, int, std::optional<ApiError> error) {
            // On failure the pair and the keychain item stay as they were, so the user is still
            // signed in and can try again.
            if (error) {
                completion(*error);
                return;
            }
            self->pipeline_->setOAuthToken(std::nullopt);
            // The item is written with "test" in both places and not deleted, so an item under the
            // token service does not prove that someone is signed in.
            self->writeTokenItem("test", "test");
            completion(std::monostate{});
        });
}

void ApiVersion1::updateUser(UserField field, const std::string& newValue,
                             const std::optional<std::string>& oldValue,
                             std::function<void(VoidResult)> completion) {
    pipeline_->sendUpdateUser(
        std::make_shared<UpdateUserCallV1>(field, newValue, oldValue, partnersId_, baseUrl()),
        std::move(completion));
}

void ApiVersion1::getAuthToken(CallCompletion<std::string> completion) {
    pipeline_->sendAuthToken(std::make_shared<AuthTokenCallV1>(partnersId_, baseUrl()),
                             std::move(completion));
}

void ApiVersion1::getStatus(CallCompletion<Status> completion) {
    // A caller's request starts with its one session rebuild unspent. Retries use the other
    // overload directly to carry the flag along.
    getStatus(std::move(completion), false);
}

void ApiVersion1::getStatus(CallCompletion<Status> completion, bool geolocationRetried) {
    HV_API_LOG_VERBOSE("getStatus(onCompletion:)");
    // Status calls do not queue: a second one fails at once, while the first goes on undisturbed.
    if (statusCallRunning_) {
        logDebug("StatusCall: already running. aborting this one");
        completion(ResponseError::genericError("A status call already running."));
        return;
    }
    // Set here and not in the posted task, so a call made before the main queue reaches that task
    // is refused too.
    statusCallRunning_ = true;
    auto self = shared_from_this();
    // The pipeline completes a request it did not send (network down, endpoint blocked, unusable
    // credentials) before send() returns; an answer to a sent request always comes later.
    auto sending = std::make_shared<bool>(false);
    // Each attempt builds a new call, so baseUrl() is read again after a switch of proxy or
    // session.
    auto call = std::make_shared<StatusCallV1>(
        partnersId_, baseUrl(),
        [self, completion, geolocationRetried, sending](std::optional<Status> status, ApiResult result) {
            // If send() completes the call itself, *sending is still true and `sent` becomes
            // false. If the answer comes later, *sending is false again and `sent` becomes true.
            // The flag is shared because both lambdas outlive this function.
            self->handleStatus(std::move(status), result, completion, geolocationRetried, !*sending);
        });
    // The request always leaves from the main queue, after the work already queued there.
    MainQueue::shared().post([self, call, sending] {
        *sending = true;
        self->pipeline_->send(call);
        *sending = false;
    });
}

void ApiVersion1::handleStatus(std::optional<Status> status, const ApiResult& result,
                               CallCompletion<Status> completion, bool geolocationRetried, bool sent) {
    // An answer without a status counts as a failure even when it carries no error.
    if (!status || result.error) {
        logDebug("StatusCall: failed.");
        if (result.error) logDebug("StatusCall: Recived error " + describe(*result.error));
        // Must be cleared before the retry below, or getStatus would refuse it as already running.
        statusCallRunning_ = false;
        // Only a request that went out and failed says anything about the host: a local failure would
        // use up the rotation and leave every later request on the last proxy.
        if (sent && metaProxiesController_ && metaProxiesController_->tryNextServer()) {
            // The new proxy has to be set before getStatus builds its call. The retries end when
            // tryNextServer() returns false, and the rebuild flag is passed on unchanged, so
            // changing proxies does not earn a second rebuild.
            apiUrl_->setMetaproxy(metaProxiesController_->currentServer());
            logDebug("StatusCall: Meta proxie IP available. Retrying");
            getStatus(std::move(completion), geolocationRetried);
            return;
        }
        if (result.error) {
            logDebug("StatusCall: No meta proxie IP available. Giving up");
            completion(*result.error);
        } else {
            completion(ResponseError::unknownError());
        }
        return;
    }
    logDebug("StatusCall: worked.");
    // Cleared before the completion too, so the caller may start another status call from inside
    // it.
    statusCallRunning_ = false;
    // One rebuild for the country the service reports per call: a country that keeps changing must not make
    // the call repeat forever.
    if (metaProxiesController_ && status->location && !geolocationRetried &&
        status->location->countryCode != metaProxiesController_->countryCode()) {
        logDebug(
            "StatusCall: We are using a meta proxie and the geolocation is different. Recreating session and "
            "retrying status call to determine the best meta server");
        // For example, a controller built for "de" and a reported "fr" lead to a rebuild for "fr"
        // and a second call with the flag set. If that one reports "nl", the status is passed on
        // without another rebuild.
        setupSession(apiUrl_, status->location->countryCode);
        getStatus(std::move(completion), true);
        return;
    }
    // Reached only when no rebuild follows, so a controller about to be replaced is not updated
    // first.
    if (metaProxiesController_) metaProxiesController_->update();
    logDebug("StatusCall: passing status to application");
    completion(std::move(*status));
}

// After a login the token takes the account's place and the secret the password's.
void ApiVersion1::writeTokenItem(const std::string& account, const std::string& password) const {
    APIv1::Keychain::setPassword(keychainTokenService_, account, password);
}

}  // namespace hv::api
