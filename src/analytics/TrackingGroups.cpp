#include "analytics/TrackingGroups.h"

#include <mutex>

namespace hv::analytics {
namespace {

std::shared_ptr<TrackingGroups> makePlainGroups() {
    auto groups = std::make_shared<TrackingGroups>();
    for (auto* slot : {&groups->environment, &groups->trafficSource, &groups->conversion,
                       &groups->subscription, &groups->connection, &groups->people}) {
        *slot = TrackingPropertyGroup::make<TrackingPropertyGroup>();
    }
    return groups;
}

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
    if (!groupsSlot()) groupsSlot() = makePlainGroups();
    return groupsSlot();
}

void TrackingGroups::setShared(std::shared_ptr<TrackingGroups> groups) {
    std::lock_guard lock(groupsMutex());
    groupsSlot() = std::move(groups);
}

}  // namespace hv::analytics
