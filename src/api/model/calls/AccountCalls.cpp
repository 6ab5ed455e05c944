/*
 * Supplies the parameters and answer handling of the account calls that are too long for the
 * header. Parameters pass through withDefaults, which lays the shared defaults over a call's own
 * keys. The handlers turn the answer into one call of the completion, and an empty completion ends
 * them before any decoding.
 */
#include "api/model/calls/AccountCalls.h"

#include "api/core/APIClientSettings.h"
#include "api/core/JsonReading.h"

namespace hv::api {

// Has three outcomes: no body passes on the given error, or an unknown error if none came; a body
// that cannot be decoded passes on the decoder's error; otherwise the list is moved to the
// completion.
void DevicesCallV1::handleResponse(const std::optional<std::string>& data, int,
                                   const std::optional<ApiError>& error) {
    if (!completion_) return;
    if (!data) {
        completion_(error.value_or(ResponseError::unknownError()));
        return;
    }
    auto decoded = decodeListAnswer<Device>(*data, KeyStrategy::lowercased);
    if (!decoded) {
        completion_(decoded.error());
        return;
    }
    completion_(std::move(decoded.value()));
}

Parameters LoginCallV1::parameters() const {
    Parameters p = withDefaults({});
    // Written after withDefaults, so it replaces a "reset" that the additional parameters may have
    // brought in.
    if (resetDevices_) p["reset"] = std::string("1");
    return p;
}

NewUserCallV1::NewUserCallV1(std::int64_t partnersId, std::string email, std::string password,
                             std::string machineName, std::string machineId, std::string baseUrl,
                             std::function<void(VoidResult)> completion)
    : ApiCallV1(partnersId, std::move(baseUrl)),
      email_(std::move(email)),
      password_(std::move(password)),
      machineName_(std::move(machineName)),
      machineId_(std::move(machineId)),
      completion_(std::move(completion)) {}

Parameters NewUserCallV1::parameters() const {
    // The e-mail address doubles as the user name, and the machine id goes out under two keys.
    return withDefaults({{"username", email_},
                         {"password", password_},
                         {"useremail", email_},
                         {"source", std::string("mac")},
                         {"x_auth_machinename", machineName_},
                         {"x_auth_machineid", machineId_},
                         {"hid", machineId_}});
}

// Success is judged by the absence of an error alone; the body is ignored.
void NewUserCallV1::handleResponse(const std::optional<std::string>&, int,
                                   const std::optional<ApiError>& error) {
    if (!completion_) return;
    if (error) {
        completion_(*error);
    } else {
        completion_(std::monostate{});
    }
}

Parameters StatusCallV1::parameters() const {
    return withDefaults({{"rid", APIClientSettings::shared().randomId()}});
}

// A decoding failure is not reported as an error: an unreadable body with code 200 reaches the
// completion as no status, 200 and no error.
void StatusCallV1::handleResponse(const std::optional<std::string>& data, int statusCode,
                                  const std::optional<ApiError>& error) {
    if (!completion_) return;
    std::optional<Status> status;
    if (data) {
        auto decoded = decodeAnswer<Status>(*data);
        if (decoded) status = std::move(decoded.value());
    }
    completion_(std::move(status), ApiResult{statusCode, error});
}

Parameters UpdateUserCallV1::parameters() const {
    Parameters p;
    switch (field_) {
        case UserField::username:
            p["new_username"] = newValue_;
            break;
        case UserField::password:
            p["new_password"] = newValue_;
            break;
        case UserField::email:
            p["new_email"] = newValue_;
            break;
    }
    // An old value supplied with a user name or e-mail change is not sent.
    if (field_ == UserField::password && oldValue_) p["old_password"] = *oldValue_;
    return withDefaults(std::move(p));
}

// Takes the same three ways out as the device list, but decodes a single record and does not ask
// for lowercased keys.
void UserCallV1::handleResponse(const std::optional<std::string>& data, int,
                                const std::optional<ApiError>& error) {
    if (!completion_) return;
    if (!data) {
        completion_(error.value_or(ResponseError::unknownError()));
        return;
    }
    auto decoded = decodeAnswer<User>(*data);
    if (!decoded) {
        completion_(decoded.error());
        return;
    }
    completion_(std::move(decoded.value()));
}

}  // namespace hv::api
