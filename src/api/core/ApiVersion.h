#pragma once

namespace hv::api {

// Selects the backend of the API facade; also carried by the version-aware JSON decoding of token pairs.
enum class ApiVersion : int { v1 = 0, v2 = 1 };

// The deployment a version-2 backend talks to; maps to no host by itself.
enum class ApiEnvironment : int { dev = 0, live = 1, beta = 2, staging = 3 };

}  // namespace hv::api
