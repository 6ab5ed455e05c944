/*
 * Collects event dictionaries in a JSON array and posts them as one form field. Enqueueing moves
 * the whole array out once the threshold is reached, while flushing sends a copy and removes the
 * events after the answer; the batch kind carries this difference through to the reply. The upload
 * counter goes up before a request and down in its reply, and holds back threshold uploads in
 * between. Writes to the preferences are either immediate or gathered behind a flag that any store
 * clears.
 */
#include "analytics/EventQueue.h"

#include <openssl/evp.h>

#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/MainQueue.h"
#include "platform/http/CurlCommand.h"
#include "platform/http/HttpRequest.h"

namespace hv::analytics {
namespace {

// An empty array passes; a single element that is not an object rejects the whole list.
bool isListOfMaps(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    // Base64 gives four characters for each started group of three bytes: 4 bytes need 4 * ((4 +
    // 2) / 3) = 8. EVP_EncodeBlock also writes a terminating zero, which falls on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// A text that is not UTF-8 would make the stored list unwritable; such bytes become U+FFFD so the event is
// kept, stored and sent.
nlohmann::json withValidText(nlohmann::json dictionary) {
    // The strict dump serves only as a check, since it throws on invalid UTF-8; valid dictionaries
    // are returned unchanged.
    try {
        (void)dictionary.dump();
        return dictionary;
    } catch (const nlohmann::json::exception&) {
        return nlohmann::json::parse(
            dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace

EventQueue::EventQueue(std::string baseURL, std::shared_ptr<SerialQueue> workerQueue,
                       std::int64_t maximumNumberOfEvents, std::string queueDefaultsKey,
                       UserDefaults& defaults, std::shared_ptr<HttpSession> session)
    : baseURL_(std::move(baseURL)),
      maximumNumberOfEvents_(maximumNumberOfEvents),
      workerQueue_(std::move(workerQueue)),
      queueDefaultsKey_(std::move(queueDefaultsKey)),
      defaults_(defaults),
      session_(std::move(session)) {
    // Stored data of another shape is ignored and the queue starts empty. A trimmed list reaches
    // the preferences with the next store.
    if (auto stored = defaults_.object(queueDefaultsKey_); stored && isListOfMaps(*stored)) {
        events_ = std::move(*stored);
        trim();
    }
}

std::optional<std::string> EventQueue::formBody(const nlohmann::json& batch) {
    std::string json;
    try {
        json = batch.dump(4);
    } catch (const nlohmann::json::exception& error) {
        HV_LOG_ERROR(error.what());
        return std::nullopt;
    }
    // Base64 can contain '+', which a form decoder reads as a space, so it has to be
    // percent-encoded.
    return "data=" + percentEncode(base64(json));
}

EventQueue::~EventQueue() {
    // The delayed task holds only a weak pointer and finds nothing once destruction has begun, so
    // a pending write has to happen here.
    if (storeScheduled_) store();
}

void EventQueue::store() {
    storeScheduled_ = false;
    defaults_.set(queueDefaultsKey_, events_);
}

void EventQueue::trim() {
    if (events_.size() <= maximumQueuedEvents) return;
    // With 1003 events the excess is 3, and the first three, the oldest, are erased.
    const auto excess = static_cast<std::ptrdiff_t>(events_.size() - maximumQueuedEvents);
    events_.erase(events_.begin(), events_.begin() + excess);
    HV_LOG_WARNING("Analytics queue full: dropped the " + std::to_string(excess) + " oldest events");
}

void EventQueue::storeSoon() {
    // The write already scheduled will pick up this change too, because it saves the list as it is
    // at that time.
    if (storeScheduled_) return;
    std::weak_ptr<EventQueue> weak = weak_from_this();
    auto worker = workerQueue_;
    // This runs on the worker queue, which may outlive the main queue: posting through a handle leaves no
    // moment in which the main queue is found but already being destroyed.
    storeScheduled_ = MainQueue::sharedHandle().postAfter(storeDelay, [weak, worker] {
        worker->async([weak] {
            // A store made in the meantime has cleared the flag, and then this task has nothing
            // left to write.
            if (auto self = weak.lock(); self && self->storeScheduled_) self->store();
        });
    });
    // The post was refused, so no delayed write will come and the list is saved now.
    if (!storeScheduled_) store();
}

void EventQueue::enqueue(nlohmann::json eventDictionary, Callback callback) {
    events_.push_back(withValidText(std::move(eventDictionary)));
    trim();
    if (isWorking()) {
        storeSoon();
        if (callback) callback(std::nullopt);
        return;
    }
    // The new event already counts: with a threshold of 3, the third event fails this test and
    // triggers the upload.
    if (static_cast<std::int64_t>(events_.size()) < maximumNumberOfEvents_.load()) {
        storeSoon();
        return;
    }
    nlohmann::json batch = std::move(events_);
    // A moved-from JSON value is no longer an array. It must be one again before store(), since
    // the constructor accepts nothing else on the next start.
    events_ = nlohmann::json::array();
    store();
    sendEvents(std::move(batch), BatchKind::takenOut, std::move(callback));
}

void EventQueue::flush(Callback callback) {
    if (events_.empty()) {
        if (callback) callback(std::nullopt);
        return;
    }
    // The batch is a copy, so a failed upload needs no restoring.
    sendEvents(events_, BatchKind::stillQueued, std::move(callback));
}

void EventQueue::sendEvents(nlohmann::json batch, BatchKind kind, Callback callback) {
    auto body = formBody(batch);
    if (!body) {
        // Sending an empty batch would lose the events: keep them queued for a later upload instead.
        if (kind == BatchKind::takenOut) {
            for (auto& event : batch) events_.push_back(std::move(event));
            store();
        }
        if (callback) callback(TrackingError{"The analytics batch could not be written as JSON"});
        return;
    }
    // Counted only once a body exists, because the early return above never reaches handleReply,
    // which takes the count down.
    ++uploadsInFlight_;
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = baseURL_;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(*body);
    HV_LOG_VERBOSE(obfuscateSensitiveData(curlCommandLine(request)));

    // Keeps the queue alive until the answer has been handled. It requires that a shared_ptr owns
    // this object.
    auto self = shared_from_this();
    session_->send(std::move(request), [self, batch = std::move(batch), kind,
                                        callback = std::move(callback)](HttpResponse response) mutable {
        // Copied first because self is moved into the task; the copy also keeps the worker queue
        // alive during the call.
        auto queue = self->workerQueue_;
        queue->async(
            [self = std::move(self), batch = std::move(batch), kind, callback = std::move(callback),
             response = std::move(response)] { self->handleReply(batch, kind, response, callback); });
    });
}

void EventQueue::handleReply(const nlohmann::json& batch, BatchKind kind, const HttpResponse& response,
                             const Callback& callback) {
    --uploadsInFlight_;
    // Any HTTP answer counts as delivered; only a missing answer is an error.
    if (!response.error) {
        HV_LOG_VERBOSE("Analytics upload answered with status " + std::to_string(response.status));
        if (kind == BatchKind::stillQueued) {
            // Only the uploaded events leave the queue: events queued while the upload was in flight stay.
            std::size_t delivered = 0;
            // Matches by content from the front: if [a, b] was sent and the queue is now [a, b,
            // c], two are delivered and c stays. The size checks cover a queue that has shrunk
            // since.
            while (delivered < batch.size() && delivered < events_.size() &&
                   events_[delivered] == batch[delivered]) {
                ++delivered;
            }
            events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(delivered));
            if (events_.empty()) defaults_.remove(queueDefaultsKey_);
            store();
        }
        if (callback) callback(std::nullopt);
        return;
    }
    HV_LOG_ERROR(obfuscateSensitiveData(response.error->message));
    if (kind == BatchKind::takenOut) {
        for (const auto& event : batch) events_.push_back(event);
        trim();
        store();
    }
    if (callback) callback(TrackingError{response.error->message});
}

}  // namespace hv::analytics
