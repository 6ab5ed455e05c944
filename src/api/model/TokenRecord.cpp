/*
 * Decodes a token from one of two key sets, chosen by API version; only the v2 form fills the id
 * from the answer.
 */
#include "api/model/TokenRecord.h"

namespace hv::api {

OAuthToken OAuthToken::fromJson(const Json& value, std::optional<ApiVersion> decoderVersion) {
    const Json& object = json::object(value, "OAuthToken");
    // An absent version compares unequal to v2 and so takes the second form.
    if (decoderVersion == ApiVersion::v2) {
        OAuthToken out;
        out.id = json::requiredString(object, "id");
        out.token = json::requiredString(object, "token");
        out.secret = json::requiredString(object, "tokenSecret");
        return out;
    }
    return make(json::requiredString(object, "oauth_token"),
                json::requiredString(object, "oauth_token_secret"));
}

}  // namespace hv::api
