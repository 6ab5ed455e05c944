/*
 * Names the HTTP status codes that are told apart and converts them to and from plain integers, at
 * compile time where wanted. The conversion from an integer checks against its own list of codes.
 */
#pragma once

#include <optional>

namespace hv::api {

// The status codes the request pipeline recognises.
enum class HttpStatus : int {
    ok = 200,
    created = 201,
    noContent = 204,
    notModified = 304,
    badRequest = 400,
    unauthorized = 401,
    paymentRequired = 402,
    forbidden = 403,
    notFound = 404,
    requestTimeout = 408,
    tooManyRequests = 429,
    serverError = 500,
};

constexpr int rawValue(HttpStatus status) {
    return static_cast<int>(status);
}

// Any code outside the list gives no status.
constexpr std::optional<HttpStatus> httpStatusFromRawValue(int code) {
    // A new enumerator needs its case here too; without it, its code would give no status.
    switch (code) {
        case 200:
        case 201:
        case 204:
        case 304:
        case 400:
        case 401:
        case 402:
        case 403:
        case 404:
        case 408:
        case 429:
        case 500:
            return static_cast<HttpStatus>(code);
        default:
            return std::nullopt;
    }
}

}  // namespace hv::api
