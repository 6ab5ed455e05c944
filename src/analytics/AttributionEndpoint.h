#pragma once

#include <memory>
#include <string>

#include "platform/http/HttpSession.h"

namespace hv::analytics {

// The install-attribution resource: "https://" + the host set under "attributionHost" in the client
// configuration (environment HALVANE_ATTRIBUTION_HOST) + "/v2/feedback". Serves both the attribution sink
// and install attribution.
std::string attributionFeedbackUrl();

// The HTTP session both use, created on first use with the client's defaults.
std::shared_ptr<HttpSession> attributionSession();

}  // namespace hv::analytics
