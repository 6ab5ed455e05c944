/*
 * Answers the whole backend interface without any network traffic. Operations with a completion
 * end in fail(), which reports the error before the operation returns, while the plain getters
 * give fixed or empty values. Only the base URL and the session come from elsewhere, through the
 * two methods defined in the source file. Nothing changes after construction, so the methods can
 * be called in any order and no call affects a later one.
 */
#pragma once

#include "api/core/ApiCommunicateable.h"
#include "api/core/ApiUrl.h"
#include "api/core/ApiVersion.h"

namespace hv::api {

// The backend of the second API version, which the service does not offer yet: it sends nothing, and every
// operation completes at once, on the caller's thread, with unknownError so that no caller waits forever.
class ApiVersion2 final : public ApiCommunicateable {
  public:
    // A missing key or secret is stored as an empty string, so the two cases can't be told apart
    // afterwards.
    ApiVersion2(std::optional<std::string> consumerKey, std::optional<std::string> consumerSecret,
                std::string uuid, std::shared_ptr<ApiUrl> apiUrl)
        : consumerKey_(consumerKey.value_or("")),
          consumerSecret_(consumerSecret.value_or("")),
          uuid_(std::move(uuid)),
          apiUrl_(std::move(apiUrl)) {}

    // The optional holds a value, an empty string, whereas oauthToken() holds none. A test for
    // presence therefore gives different answers for the two.
    std::optional<std::string> token() const override { return std::string(); }
    std::string apiHost() const override { return apiHost_; }
    std::string baseUrl() const override;
    // The session is a static inside the definition, so every instance hands out the same one.
    std::shared_ptr<HttpSession> sessionManager() const override;
    bool isUsingMetaProxy() const override { return false; }
    // There is no session of its own to rebuild: callers keep getting the shared one after this
    // call.
    void recreateSession() override {}
    // The completion runs inside the call, here and in the operations below, so a caller must have
    // its own state ready beforehand and must not hold a lock that its completion takes.
    void getUser(CallCompletion<User> completion) override { fail(completion); }
    // The credentials are neither read nor kept.
    void login(const std::string&, const std::string&, bool,
               std::function<void(VoidResult)> completion) override {
        fail(completion);
    }
    void logout(std::function<void(VoidResult)> completion) override { fail(completion); }
    // Gives none even after setRateLimit, which discards what it is given, so a caller never sees
    // an endpoint as limited here.
    std::optional<Date> rateLimit(Endpoint) override { return std::nullopt; }
    void setRateLimit(Endpoint, std::uint64_t) override {}
    void login(const std::string&, const std::string&, CallCompletion<User> completion) override {
        fail(completion);
    }
    void getCountries(std::int64_t, APIProtocol, std::optional<double>, std::optional<double>,
                      CallCompletion<CountryList> completion) override {
        fail(completion);
    }
    void getGeneralServers(std::int64_t, APIProtocol, const std::string&, std::optional<double>,
                           std::optional<double>, CallCompletion<ServerList> completion) override {
        fail(completion);
    }
    void getAllCityServers(std::int64_t, APIProtocol, const City&, std::optional<double>,
                           std::optional<double>, CallCompletion<ServerList> completion) override {
        fail(completion);
    }
    void getServer(std::int64_t, APIProtocol, CallCompletion<std::shared_ptr<Server>> completion) override {
        fail(completion);
    }
    void getLocationServers(std::int64_t, APIProtocol, const std::optional<std::string>&,
                            std::optional<std::int64_t>, CallCompletion<ServerList> completion) override {
        fail(completion);
    }
    void getCountryServers(std::int64_t, APIProtocol, const std::string&,
                           CallCompletion<ServerList> completion) override {
        fail(completion);
    }
    void getDedicatedIPCandidate(std::shared_ptr<const DedicatedIP>, APIProtocol,
                                 CallCompletion<ServerList> completion) override {
        fail(completion);
    }
    void updateUser(UserField, const std::string&, const std::optional<std::string>&,
                    std::function<void(VoidResult)> completion) override {
        fail(completion);
    }
    void createUser(const std::string&, const std::string&,
                    std::function<void(VoidResult)> completion) override {
        fail(completion);
    }
    // Has no running flag, so overlapping calls each get the same error and none is refused as a
    // duplicate.
    void getStatus(CallCompletion<Status> completion) override { fail(completion); }
    void getAuthToken(CallCompletion<std::string> completion) override { fail(completion); }
    std::optional<OAuthToken> oauthToken() const override { return std::nullopt; }
    // The flag makes no difference: the header value is empty with or without a token.
    std::string authorizationHeader(bool) const override { return std::string(); }
    void getCities(std::int64_t, const std::optional<std::string>&, APIProtocol, std::optional<double>,
                   std::optional<double>, CallCompletion<CityList> completion) override {
        fail(completion);
    }
    void getDevices(CallCompletion<std::vector<Device>> completion) override { fail(completion); }
    void getDefaultFavorites(std::int64_t, CallCompletion<FavoriteList> completion) override {
        fail(completion);
    }

    ApiEnvironment environment() const { return environment_; }

  private:
    // A template because the completions differ in their result type; the error has to convert to
    // each of them, to VoidResult as well as to Result<User>.
    template <class Completion>
    static void fail(const Completion& completion) {
        // Calling an empty std::function would throw std::bad_function_call, so a caller that
        // passes none is simply not told.
        if (completion) completion(ResponseError::unknownError());
    }

    std::string consumerKey_;
    std::string consumerSecret_;
    std::string uuid_;
    std::shared_ptr<ApiUrl> apiUrl_;
    std::string apiHost_;
    ApiEnvironment environment_ = ApiEnvironment::live;
};

}  // namespace hv::api
