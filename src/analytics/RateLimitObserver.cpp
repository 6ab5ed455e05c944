/*
 * Subscribes to the API's rate-limit notification and tracks an event for the endpoint it carries.
 * The handler is static and uses no observer state.
 */
#include "analytics/RateLimitObserver.h"

#include <any>

#include "analytics/ServiceQualityEvent.h"
#include "api/core/ApiNotification.h"

namespace hv::analytics {

RateLimitObserver::RateLimitObserver(NotificationCenter& center)
    : token_(center.addObserver(std::string(api::name(api::ApiNotification::RateLimited)), onRateLimited)) {}

void RateLimitObserver::onRateLimited(const Notification& notification) {
    const auto it = notification.userInfo.find("endpoint");
    if (it == notification.userInfo.end()) return;
    // The pointer form gives null for another type instead of throwing.
    const auto* endpoint = std::any_cast<api::Endpoint>(&it->second);
    if (!endpoint) return;
    RatelimitedEvent(*endpoint).track();
}

}  // namespace hv::analytics
