/*
 * Gives the dedicated-IP errors their names as text and builds the JSON body that carries a list
 * of tokens.
 */
#include "api/model/DipToken.h"

namespace hv::api {

std::string_view caseName(DipError error) {
    switch (error) {
        case DipError::noTokenAvailable:
            return "noTokenAvailable";
        case DipError::urlBadSemantic:
            return "urlBadSemantic";
        case DipError::tokensJsonEncodingFailed:
            return "tokensJsonEncodingFailed";
        case DipError::updateCallFailed:
            return "updateCallFailed";
        case DipError::candidateCallFailed:
            return "candidateCallFailed";
        case DipError::parsingError:
            return "parsingError";
        case DipError::unexspectedResponse:
            return "unexspectedResponse";
        case DipError::rateLimited:
            return "rateLimited";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. Without a
    // default label, compilers can warn when a new case is left out above.
    return "unknown";
}

OrderedJson DipToken::toJson() const {
    OrderedJson out;
    out["token"] = token;
    return out;
}

OrderedJson DipTokenList::toJson() const {
    // Starts as an array so that an empty list is written as [] and not as null.
    OrderedJson list = OrderedJson::array();
    for (const auto& token : tokens) list.push_back(token.toJson());
    OrderedJson out;
    out["tokens"] = std::move(list);
    return out;
}

}  // namespace hv::api
