#pragma once

namespace hv::analytics {

// What choosing a location means, as the analytics events name it. Declared here, below the analytics
// layer, because every location answers it.
enum class ConnectionType : int {
    automatic = 0,
    specificCountry = 1,
    specificCity = 2,
    specificServer = 3,
    specificService = 4,
    dedicatedIP = 5,
};

}  // namespace hv::analytics
