#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/BaseClientEvent.h"
#include "analytics/EventQueue.h"

namespace hv::analytics {

// The client of one analytics channel: stamps every event with the channel's project token and queues it
// in the channel's persistent queue. All queue work runs on the client's own serial queue ("kpi-queue");
// every callback runs there too.
class KPI : public std::enable_shared_from_this<KPI> {
  public:
    using Callback = EventQueue::Callback;
    static constexpr std::int64_t defaultMaximumNumberOfEvents = 10;

    // The queue reads the list stored under `queueName` at once.
    static std::shared_ptr<KPI> make(const std::string& baseURL, std::string token,
                                     const std::string& queueName, UserDefaults& defaults,
                                     std::shared_ptr<HttpSession> session);

    // Take effect at once, on the caller's thread.
    void optIn() { optin_.store(true); }
    void optOut() { optin_.store(false); }
    bool optin() const { return optin_.load(); }

    // Opted out: the event is dropped and the callback never runs. Otherwise the event, stamped with the
    // token, goes to the queue (see EventQueue::enqueue for when the callback runs).
    void track(BaseClientEvent event, Callback callback);
    void flush(Callback callback);
    // Calls back on the worker queue with the queued event dictionaries.
    void pendingEvents(std::function<void(nlohmann::json)> callback);

    std::int64_t maximumNumberOfEvents() const { return eventQueue_->maximumNumberOfEvents(); }
    void setMaximumNumberOfEvents(std::int64_t value) { eventQueue_->setMaximumNumberOfEvents(value); }

    const std::string& token() const { return token_; }
    const std::shared_ptr<SerialQueue>& workerQueue() const { return workerQueue_; }

  private:
    KPI(std::shared_ptr<SerialQueue> workerQueue, std::shared_ptr<EventQueue> eventQueue, std::string token);

    const std::shared_ptr<SerialQueue> workerQueue_;
    const std::shared_ptr<EventQueue> eventQueue_;
    std::atomic<bool> optin_{true};
    const std::string token_;
};

}  // namespace hv::analytics
