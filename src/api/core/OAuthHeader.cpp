/*
 * Builds the OAuth "Authorization" value by plain concatenation, so each inserted value first
 * passes the character check.
 */
#include "api/core/OAuthHeader.h"

namespace hv::api {

bool isSafeOAuthValue(std::string_view value) {
    // The explicit length is needed because the set contains a NUL: built from the bare literal,
    // the view would stop after CR and LF.
    return value.find_first_of(std::string_view("\r\n\0\"", 4)) == std::string_view::npos;
}

std::optional<std::string> authorizationHeader(const OAuthConsumer& consumer,
                                               const std::optional<OAuthTokenPair>& pair, bool withoutToken) {
    if (!isSafeOAuthValue(consumer.key) || !isSafeOAuthValue(consumer.secret)) return std::nullopt;
    std::string header =
        "OAuth oauth_version=\"1.0\", oauth_signature_method=\"PLAINTEXT\", oauth_consumer_key=\"";
    header += consumer.key;
    header += '"';
    // Half a pair counts as no pair, and its values are then not checked either.
    if (!withoutToken && pair && !pair->token.empty() && !pair->secret.empty()) {
        if (!isSafeOAuthValue(pair->token) || !isSafeOAuthValue(pair->secret)) return std::nullopt;
        header += ",oauth_token=\"" + pair->token + "\" ,oauth_signature=\"" + consumer.secret + "%26" +
                  pair->secret + "\"";
    } else {
        header += ", oauth_signature=\"" + consumer.secret + "%26\"";
    }
    return header;
}

}  // namespace hv::api
