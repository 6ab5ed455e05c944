/*
 * Guards one replaceable set of property groups with a mutex, building it lazily. Both the mutex
 * and the slot are function-local statics, so they exist by the time of the first call, even one
 * made during static initialization.
 */
#include "analytics/TrackingGroups.h"

#include <mutex>

#include "analytics/TrackingPropertyGroups.h"

namespace hv::analytics {
namespace {

std::mutex& groupsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<TrackingGroups>& groupsSlot() {
    static std::shared_ptr<TrackingGroups> groups;
    return groups;
}

}  // namespace

std::shared_ptr<TrackingGroups> TrackingGroups::shared() {
    std::lock_guard lock(groupsMutex());
    // Built while the lock is held, and the mutex is not recursive: makeTrackingGroups() must not
    // call shared() or setShared().
    if (!groupsSlot()) groupsSlot() = makeTrackingGroups();
    // Returns a copy of the pointer, so a caller's set stays alive after setShared() replaces it.
    return groupsSlot();
}

void TrackingGroups::setShared(std::shared_ptr<TrackingGroups> groups) {
    std::lock_guard lock(groupsMutex());
    groupsSlot() = std::move(groups);
}

}  // namespace hv::analytics
