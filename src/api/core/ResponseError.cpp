/*
 * Maps each error kind to its fixed description. The returned views point to string literals, so
 * they stay valid after the error object is gone.
 */
#include "api/core/ResponseError.h"

namespace hv::api {

std::string_view ResponseError::description() const {
    switch (kind_) {
        case Kind::genericError:
            return "Generic error";
        case Kind::unknownError:
            return "Unknown error";
        case Kind::badRequest:
            return "Request error.";
        case Kind::unauthorized:
            return "The user is not authorized.";
        case Kind::paymentRequired:
            return "Payment required.";
        case Kind::forbidden:
            return "Forbidden.";
        case Kind::notFound:
            return "Not found.";
        case Kind::rateLimited:
            return "Rate Limited.";
        case Kind::maximumActivationsReached:
            return "Maximum ativations reached.";
        case Kind::notReachable:
            return "API not reachable.";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets compilers
    // warn when a new kind lacks a case.
    return "Unknown error";
}

}  // namespace hv::api
