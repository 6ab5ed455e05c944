#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::api {

struct OAuthConsumer {
    std::string key;
    std::string secret;
};

struct OAuthTokenPair {
    std::string token;
    std::string secret;
};

// True when the value can stand between the double quotes of the header: no CR, LF, NUL or double quote.
bool isSafeOAuthValue(std::string_view value);

// The OAuth 1.0 PLAINTEXT "Authorization" value. The token part is present when `withoutToken` is false and a
// pair with a non-empty token and secret is given:
//   OAuth oauth_version="1.0", oauth_signature_method="PLAINTEXT", oauth_consumer_key="K",oauth_token="T"
//   ,oauth_signature="S%26U" OAuth oauth_version="1.0", oauth_signature_method="PLAINTEXT",
//   oauth_consumer_key="K", oauth_signature="S%26"
// The separators are part of the format the service parses. Values are inserted as they are; a value that
// would break out of its quotes or the header line gives no header at all.
std::optional<std::string> authorizationHeader(const OAuthConsumer& consumer,
                                               const std::optional<OAuthTokenPair>& pair, bool withoutToken);

}  // namespace hv::api
