#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/EventChannel.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/http/HttpSession.h"

namespace hv::analytics {

// The persistent queue of one analytics channel: event dictionaries wait here, oldest first, and go to the
// collector in batches. The whole list is written to the preferences under `queueDefaultsKey`, so what was
// not delivered survives a restart: at once when a batch leaves or comes back, and at most once per
// `storeDelay` while events are only added (rewriting a list of 1,000 events takes tens of milliseconds).
//
// Every operation runs on the owning client's worker queue; the HTTP answer arrives on the session's
// response queue and is handed back to the worker queue. Callbacks run on the worker queue.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
  public:
    using Callback = std::function<void(std::optional<TrackingError>)>;

    static constexpr std::chrono::seconds storeDelay{1};
    // The most events kept while the collector cannot be reached; past it the oldest go. Without a bound a
    // failing batch would come back, grow with every event and be rewritten to the preferences for ever.
    static constexpr std::size_t maximumQueuedEvents = 1000;

    EventQueue(std::string baseURL, std::shared_ptr<SerialQueue> workerQueue,
               std::int64_t maximumNumberOfEvents, std::string queueDefaultsKey, UserDefaults& defaults,
               std::shared_ptr<HttpSession> session);
    // Writes a change that is still waiting for its store.
    ~EventQueue();

    // Queues one event dictionary. When the queue reaches the threshold and no upload is in flight, the whole
    // queue is taken out as one batch and uploaded, and the callback gets the result. While an upload is in
    // flight the event waits and the callback gets success at once. Below the threshold the callback is not
    // called.
    void enqueue(nlohmann::json eventDictionary, Callback callback);
    // Uploads everything queued; the events stay queued until the collector has answered. The callback is
    // always called: success when nothing was queued or the upload went through, else the upload's error.
    void flush(Callback callback);

    const nlohmann::json& events() const { return events_; }
    bool isWorking() const { return uploadsInFlight_ > 0; }
    const std::string& baseURL() const { return baseURL_; }
    const std::string& queueDefaultsKey() const { return queueDefaultsKey_; }

    std::int64_t maximumNumberOfEvents() const { return maximumNumberOfEvents_.load(); }
    void setMaximumNumberOfEvents(std::int64_t value) { maximumNumberOfEvents_.store(value); }

    // The request body of a batch: the single form field "data", holding the standard Base64 (padded, one
    // line) of the pretty-printed JSON array, percent-encoded. None when the batch cannot be written as JSON.
    static std::optional<std::string> formBody(const nlohmann::json& batch);

  private:
    enum class BatchKind : int { takenOut = 0, stillQueued = 1 };

    void sendEvents(nlohmann::json batch, BatchKind kind, Callback callback);
    void handleReply(const nlohmann::json& batch, BatchKind kind, const HttpResponse& response,
                     const Callback& callback);
    void store();
    // Drops the oldest events beyond maximumQueuedEvents.
    void trim();
    // Writes the list within storeDelay, once for all changes until then.
    void storeSoon();

    nlohmann::json events_ = nlohmann::json::array();
    const std::string baseURL_;
    std::atomic<std::int64_t> maximumNumberOfEvents_;
    int uploadsInFlight_ = 0;
    bool storeScheduled_ = false;
    const std::shared_ptr<SerialQueue> workerQueue_;
    const std::string queueDefaultsKey_;
    UserDefaults& defaults_;
    const std::shared_ptr<HttpSession> session_;
};

}  // namespace hv::analytics
