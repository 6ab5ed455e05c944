#pragma once

#include <optional>
#include <string_view>

namespace hv::api {

// Names of the notifications the API client posts on the default notification center.
enum class ApiNotification : int {
    UserDidLogin = 0,   // never posted
    UserDidLogout = 1,  // the user was signed out
    UserChanged = 2,    // the stored user changed
    RateLimited = 3,    // a request was answered with 429; the object is the Endpoint
};

// The notification name, which is also the raw value.
constexpr std::string_view name(ApiNotification notification) {
    switch (notification) {
        case ApiNotification::UserDidLogin:
            return "UserDidLogin";
        case ApiNotification::UserDidLogout:
            return "UserDidLogout";
        case ApiNotification::UserChanged:
            return "UserChanged";
        case ApiNotification::RateLimited:
            return "RateLimited";
    }
    return {};
}

// Exact match of one of the four names.
constexpr std::optional<ApiNotification> apiNotificationFromRawValue(std::string_view raw) {
    for (auto n : {ApiNotification::UserDidLogin, ApiNotification::UserDidLogout,
                   ApiNotification::UserChanged, ApiNotification::RateLimited}) {
        if (name(n) == raw) return n;
    }
    return std::nullopt;
}

}  // namespace hv::api
