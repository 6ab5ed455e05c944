#pragma once

#include "api/core/Endpoint.h"

namespace hv::api {

// A stable address per endpoint, the object of "RateLimited" notifications posted by the meta-proxy list and
// dedicated-IP requests; the user information carries the Endpoint under "endpoint" as well.
const Endpoint* rateLimitedNotificationObject(Endpoint endpoint);
// Posts "RateLimited" for the endpoint on the default notification center.
void postRateLimited(Endpoint endpoint);

}  // namespace hv::api
