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

    // Created on first use. Until the application installs its groups with setShared(), each slot holds a
    // plain group that computes nothing.
    static std::shared_ptr<TrackingGroups> shared();
    static void setShared(std::shared_ptr<TrackingGroups> groups);
};

}  // namespace hv::analytics
