/*
 * Turns the error variant into log text by testing for the request error first, then the decoding
 * error, so what remains must be a sign-in error.
 */
#include "api/core/ApiError.h"

namespace hv::api {

std::string describe(const ApiError& error) {
    if (const auto* response = std::get_if<ResponseError>(&error))
        return std::string(response->description());
    if (const auto* decoding = std::get_if<DecodingError>(&error)) return decoding->description;
    switch (std::get<LoginError>(error)) {
        case LoginError::loginRequired:
            return "loginRequired";
        case LoginError::invalidConsumerRights:
            return "invalidConsumerRights";
        case LoginError::invalidConsumerKey:
            return "invalidConsumerKey";
        case LoginError::consumerKeyMissing:
            return "consumerKeyMissing";
        case LoginError::noOauthToken:
            return "noOauthToken";
    }
    // Reached when the value matches none of the cases above; the text is then empty.
    return {};
}

}  // namespace hv::api
