#pragma once

#include <memory>
#include <string>

#include "analytics/Tracker.h"
#include "api/core/API.h"
#include "foundation/ClientConfiguration.h"
#include "foundation/Settings.h"
#include "platform/http/HttpSession.h"

namespace hv::app {

// The crash-reporting service's address unless the configuration names another ("crashReportingDsn").
std::string crashReportingDsn(const ClientConfiguration& configuration = ClientConfiguration::shared());

// The API client's deployment values from the configuration (client.json, then HALVANE_* variables):
// "pinnedRootCertificate", "metaProxiesAccessKey", "defaultMetaProxies", "apiVersion2BaseUrl",
// "caBundlePath". Unset keys keep the shipped values. The support report goes to "reportServiceUrl", its
// diagnostics look up "liveApiHost", and it trusts the same CA bundle.
void applyDeploymentConfiguration(const ClientConfiguration& configuration = ClientConfiguration::shared());

// An HTTP session for the application's own services (attribution, crash reports, update feeds) that trusts
// the configured CA bundle, if any, besides nothing else.
std::shared_ptr<HttpSession> serviceSession(Duration timeout = std::chrono::seconds(5));

// Installs what the lower layers reach of the running application: the event channel (the tracker's event
// channel), the tracking property groups and custom values, the tracking sources (API status and user,
// settings), and the settings' providers (signed-in user, API endpoints, experiments, trackers, the location
// resolver over the API caches, the dedicated-IP service).
void installSharedInstances(Settings& settings, api::API& api,
                            const std::shared_ptr<analytics::Tracker>& tracker);

}  // namespace hv::app
