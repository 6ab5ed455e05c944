#pragma once

#include <string>

namespace hv::analytics {

// The streaming service and country of a streaming location a connection attempt went to. Declared here,
// below the analytics layer, because every location answers it.
struct StreamingPortalData {
    std::string name;
    std::string countryCode;

    bool operator==(const StreamingPortalData&) const = default;
};

}  // namespace hv::analytics
