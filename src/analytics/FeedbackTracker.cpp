/*
 * Posts event properties to the attribution service, normally through one process-wide tracker.
 * The mutex guards the slot holding that tracker, not the tracker itself, so track() runs without
 * a lock.
 */
#include "analytics/FeedbackTracker.h"

#include <mutex>

#include "analytics/AttributionEndpoint.h"
#include "analytics/UrlText.h"

namespace hv::analytics {
namespace {

// A function-local static is built on first call, so lock and slot are ready even for a caller
// running during static initialization.
std::mutex& trackerMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<FeedbackTracker>& trackerSlot() {
    static std::shared_ptr<FeedbackTracker> tracker;
    return tracker;
}

}  // namespace

FeedbackTracker::FeedbackTracker(std::optional<std::string> feedbackUrl, std::shared_ptr<HttpSession> session)
    : feedbackUrl_(std::move(feedbackUrl)), session_(std::move(session)) {}

std::shared_ptr<FeedbackTracker> FeedbackTracker::shared() {
    std::lock_guard lock(trackerMutex());
    if (!trackerSlot()) {
        auto url = attributionFeedbackUrl();
        // An address that is not absolute becomes nullopt, which makes track() keep the properties
        // without sending them.
        trackerSlot() = std::make_shared<FeedbackTracker>(
            isAbsoluteUrl(url) ? std::optional<std::string>(std::move(url)) : std::nullopt,
            attributionSession());
    }
    return trackerSlot();
}

void FeedbackTracker::setShared(std::shared_ptr<FeedbackTracker> tracker) {
    std::lock_guard lock(trackerMutex());
    trackerSlot() = std::move(tracker);
}

void FeedbackTracker::track(nlohmann::json properties) {
    // Stored ahead of the early return, so properties() shows the latest event even when nothing
    // is sent.
    properties_ = std::move(properties);
    if (!feedbackUrl_ || !session_) return;
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = *feedbackUrl_;
    try {
        request.body = properties_.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8
    }
    setHeader(request.headers, "Content-Type", "application/json");
    session_->send(std::move(request), [](const HttpResponse&) {});
}

}  // namespace hv::analytics
