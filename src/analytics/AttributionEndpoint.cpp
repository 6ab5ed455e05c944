/*
 * Builds the attribution address from the configured host on every call and hands out one session
 * shared by the whole process.
 */
#include "analytics/AttributionEndpoint.h"

#include <mutex>

#include "foundation/ClientConfiguration.h"

namespace hv::analytics {

std::string attributionFeedbackUrl() {
    const auto host = ClientConfiguration::shared().value("attributionHost", "attribution.halvane.example");
    return "https://" + host + "/v2/feedback";
}

std::shared_ptr<HttpSession> attributionSession() {
    static std::mutex mutex;
    static std::shared_ptr<HttpSession> session;
    // Covers check and creation, so concurrent first calls get the same session.
    std::lock_guard lock(mutex);
    if (!session) session = std::make_shared<HttpSession>();
    return session;
}

}  // namespace hv::analytics
