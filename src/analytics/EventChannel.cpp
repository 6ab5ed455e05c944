/*
 * Picks the channel for events: one that was set explicitly wins, otherwise the tracker is asked
 * on each call and its answer is not stored here.
 */
#include "analytics/EventChannel.h"

#include <mutex>

#include "analytics/Tracker.h"

namespace hv::analytics {
namespace {

std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<EventChannel>& slot() {
    static std::shared_ptr<EventChannel> channel;
    return channel;
}

}  // namespace

std::shared_ptr<EventChannel> EventChannel::shared() {
    {
        std::lock_guard lock(slotMutex());
        if (slot()) return slot();
    }
    // The lock is released by now, so code reached from here may itself call shared() without
    // deadlocking.
    return Tracker::shared()->event();
}

void EventChannel::setShared(std::shared_ptr<EventChannel> channel) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(channel);
}

}  // namespace hv::analytics
