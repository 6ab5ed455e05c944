/*
 * Keeps the process-wide record in a function-local static, constructed on the first call.
 */
#include "analytics/TrackingDefaults.h"

namespace hv::analytics {

TrackingDefaults& TrackingDefaults::shared() {
    static TrackingDefaults instance;
    return instance;
}

}  // namespace hv::analytics
