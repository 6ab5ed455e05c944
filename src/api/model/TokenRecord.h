#pragma once

#include <optional>
#include <string>

#include "api/core/ApiVersion.h"
#include "api/core/JsonReading.h"

namespace hv::api {

// The token pair a sign-in returns; it signs every later request.
struct OAuthToken {
    std::optional<std::string> id;
    std::string token;
    std::string secret;

    static OAuthToken make(std::string token, std::string secret) {
        return {std::nullopt, std::move(token), std::move(secret)};
    }

    // Reads "oauth_token" and "oauth_token_secret". Only a decoder made for API version 2 (decoderVersion v2)
    // reads the second key set "id", "token", "tokenSecret". Every key of the set is required text.
    static OAuthToken fromJson(const Json& value, std::optional<ApiVersion> decoderVersion = std::nullopt);
};

}  // namespace hv::api
