#pragma once

#include <memory>

#include "analytics/TrackingPropertyGroup.h"

namespace hv::analytics {

// The one set of shared property groups every event draws from.
struct TrackingGroups {
    std::shared_ptr<TrackingPropertyGroup> environment;
    std::shared_ptr<TrackingPropertyGroup> trafficSource;
    std::shared_ptr<TrackingPropertyGroup> conversion;
    std::shared_ptr<TrackingPropertyGroup> subscription;
    std::shared_ptr<TrackingPropertyGroup> connection;
    std::shared_ptr<TrackingPropertyGroup> people;

    // Created on first use with the computed groups (makeTrackingGroups()); tests may install their own, and
    // setShared(nullptr) brings the computed groups back at the next use.
    static std::shared_ptr<TrackingGroups> shared();
    static void setShared(std::shared_ptr<TrackingGroups> groups);
};

}  // namespace hv::analytics
