/*
 * Describes the account operations as small request objects. Each class fixes its HTTP method and
 * endpoint, keeps its input from construction, and builds its parameters when asked. The request
 * pipeline reads these through the ApiCall interface and passes the answer to handleResponse. The
 * classes that hold a completion report through it there; the others have an empty handler, so
 * whoever sends them must take the answer directly.
 */
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "api/model/Device.h"
#include "api/model/Status.h"
#include "api/model/User.h"
#include "api/model/calls/ApiCall.h"

namespace hv::api {

// The account attribute UpdateUserCallV1 changes.
enum class UserField : int { username = 0, password = 1, email = 2 };

// GET users/me/authtoken: a temporary token for opening web pages signed in. Its sender reads the answer.
class AuthTokenCallV1 final : public ApiCallV1 {
  public:
    // Takes no completion, because this class reports nothing itself.
    AuthTokenCallV1(std::int64_t partnersId, std::string baseUrl)
        : ApiCallV1(partnersId, std::move(baseUrl)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::usersMeAuthtoken; }
    Parameters parameters() const override { return withDefaults({}); }
    // Gives the stored choice, which is url until setEncoding replaces it.
    ParameterEncoding encoding() const override { return encoding_; }
    // Takes effect only if called before the request is built, since the encoding is read at that
    // point.
    void setEncoding(ParameterEncoding encoding) { encoding_ = encoding; }
    // There is no completion to call, so a body or an error passed here is dropped.
    void handleResponse(const std::optional<std::string>&, int, const std::optional<ApiError>&) override {}

  private:
    ParameterEncoding encoding_ = ParameterEncoding::url;
};

// GET users/me/access_tokens with the parameters in a JSON body: the account's signed-in devices.
class DevicesCallV1 final : public ApiCallV1 {
  public:
    // The completion may be empty, in which case the answer is dropped. Otherwise it gets either
    // the device list or an error for each handled answer.
    DevicesCallV1(std::int64_t partnersId, std::string baseUrl,
                  std::function<void(Result<std::vector<Device>>)> completion)
        : ApiCallV1(partnersId, std::move(baseUrl)), completion_(std::move(completion)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::usersMeAccessTokens; }
    Parameters parameters() const override { return withDefaults({}); }
    ParameterEncoding encoding() const override { return ParameterEncoding::json; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    // Runs synchronously inside handleResponse, so slow work in it holds up whoever delivers the
    // answers.
    std::function<void(Result<std::vector<Device>>)> completion_;
};

// POST oauth/access_token: the xAuth sign-in. The sign-in sender adds the credentials and reads the answer.
class LoginCallV1 final : public ApiCallV1 {
  public:
    // A true resetDevices makes parameters() add "reset" with the text "1"; with false this class
    // does not add the key.
    LoginCallV1(bool resetDevices, std::int64_t partnersId, std::string baseUrl)
        : ApiCallV1(partnersId, std::move(baseUrl)), resetDevices_(resetDevices) {}
    HttpMethod method() const override { return HttpMethod::post; }
    Endpoint endpoint() const override { return Endpoint::oauthAccessToken; }
    // Holds no user name or password, so the result is not a complete sign-in until the sender has
    // added them.
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>&, int, const std::optional<ApiError>&) override {}

  private:
    bool resetDevices_;
};

// DELETE users/me/access_tokens/<token>: the sign-out. Its sender reads the answer.
class LogoutCallV1 final : public ApiCallV1 {
  public:
    // The token picks the sign-in to end. It should not be empty, as the path would then end in a
    // bare "/" and name no token.
    LogoutCallV1(std::string token, std::int64_t partnersId, std::string baseUrl)
        : ApiCallV1(partnersId, std::move(baseUrl)), token_(std::move(token)) {}
    HttpMethod method() const override { return HttpMethod::del; }
    Endpoint endpoint() const override { return Endpoint::usersMeAccessTokens; }
    // Supplies the leading "/" that the base class expects: token "abc" gives "/abc". The token
    // travels in the path only, not among the parameters.
    std::optional<std::string> additionalPath() const override { return "/" + token_; }
    Parameters parameters() const override { return withDefaults({}); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>&, int, const std::optional<ApiError>&) override {}

  private:
    std::string token_;
};

// POST users: creates an account.
class NewUserCallV1 final : public ApiCallV1 {
  public:
    // Asks for no separate user name, since the e-mail address serves as one. The completion
    // receives no record, just success or an error.
    NewUserCallV1(std::int64_t partnersId, std::string email, std::string password, std::string machineName,
                  std::string machineId, std::string baseUrl, std::function<void(VoidResult)> completion);
    HttpMethod method() const override { return HttpMethod::post; }
    Endpoint endpoint() const override { return Endpoint::users; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::json; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    // parameters() copies from these and leaves them intact, so it can be called repeatedly with
    // the same result for these fields. The password therefore stays in memory as long as the call
    // object does.
    std::string email_, password_, machineName_, machineId_;
    std::function<void(VoidResult)> completion_;
};

// GET status: the service status. Its completion always runs, with the decoded status when there is one.
class StatusCallV1 final : public ApiCallV1 {
  public:
    using Completion = std::function<void(std::optional<Status>, ApiResult)>;
    // The completion takes two arguments instead of one Result, so the caller gets the status code
    // even beside a decoded status.
    StatusCallV1(std::int64_t partnersId, std::string baseUrl, Completion completion)
        : ApiCallV1(partnersId, std::move(baseUrl)), completion_(std::move(completion)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::status; }
    // Reads the random id from the shared settings whenever it is called, so the call keeps no
    // copy of it.
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return encoding_; }
    // As with AuthTokenCallV1, this has to come before the request is built.
    void setEncoding(ParameterEncoding encoding) { encoding_ = encoding; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    ParameterEncoding encoding_ = ParameterEncoding::url;
    Completion completion_;
};

// PUT users/me: changes the user name, the password or the e-mail address. Its sender reads the answer.
class UpdateUserCallV1 final : public ApiCallV1 {
  public:
    // The old value is meant for a password change; leaving it unset there omits "old_password"
    // from the request.
    UpdateUserCallV1(UserField field, std::string newValue, std::optional<std::string> oldValue,
                     std::int64_t partnersId, std::string baseUrl)
        : ApiCallV1(partnersId, std::move(baseUrl)),
          field_(field),
          newValue_(std::move(newValue)),
          oldValue_(std::move(oldValue)) {}
    HttpMethod method() const override { return HttpMethod::put; }
    Endpoint endpoint() const override { return Endpoint::usersMe; }
    Parameters parameters() const override;
    ParameterEncoding encoding() const override { return ParameterEncoding::json; }
    void handleResponse(const std::optional<std::string>&, int, const std::optional<ApiError>&) override {}

  private:
    // Selects the one "new_..." key that newValue_ is sent under, so changing two attributes takes
    // two calls.
    UserField field_;
    std::string newValue_;
    std::optional<std::string> oldValue_;
};

// GET users/me: the signed-in user.
class UserCallV1 final : public ApiCallV1 {
  public:
    // The completion gets the whole decoded user or an error, never a partly decoded user: a
    // strict field that fails makes the entire decode fail.
    UserCallV1(std::int64_t partnersId, std::string baseUrl, std::function<void(Result<User>)> completion)
        : ApiCallV1(partnersId, std::move(baseUrl)), completion_(std::move(completion)) {}
    HttpMethod method() const override { return HttpMethod::get; }
    Endpoint endpoint() const override { return Endpoint::usersMe; }
    // The flags go out as text, not as a number. Additional parameters are applied after the
    // call's own keys, so a "flags" entry among them would replace this one.
    Parameters parameters() const override { return withDefaults({{"flags", std::string("17")}}); }
    ParameterEncoding encoding() const override { return ParameterEncoding::url; }
    void handleResponse(const std::optional<std::string>& data, int statusCode,
                        const std::optional<ApiError>& error) override;

  private:
    // May be empty; handleResponse tests it before doing anything else.
    std::function<void(Result<User>)> completion_;
};

}  // namespace hv::api
