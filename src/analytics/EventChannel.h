#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/BaseClientEvent.h"

namespace hv::analytics {

// Why the analytics queue could not take or deliver an event.
struct TrackingError {
    std::string description;
};

// The consented product-analytics channel that tracking events are handed to (the event tracker of the
// analytics queue). Tracking events call submit() on the main thread.
class EventChannel {
  public:
    using Callback = std::function<void(std::optional<TrackingError>)>;

    virtual ~EventChannel() = default;

    // Adds the channel's own properties to `event` and queues a copy of it. While the user has not consented
    // the event is dropped and the callback is never called; otherwise the callback may run later, on
    // another thread.
    virtual void submit(BaseClientEvent& event, Callback callback) = 0;

    // The channel events go to: the event tracker of Tracker::shared() unless another channel was set (a
    // test's); setShared(nullptr) goes back to it.
    static std::shared_ptr<EventChannel> shared();
    static void setShared(std::shared_ptr<EventChannel> channel);
};

}  // namespace hv::analytics
