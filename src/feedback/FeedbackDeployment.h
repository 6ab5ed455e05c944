#pragma once

#include <chrono>
#include <string>

namespace hv::feedback {

// Deployment values of the feedback module: the REST API host the diagnostics query, the support-report
// service and how its requests are made. The application sets them once at launch; tests point them at
// local services. Thread safe.
struct FeedbackDeployment {
    // Host name of the VPN service's REST API (dig, and the status ping address).
    std::string apiHost = "api.halvane.example";
    // The report collection of the support-report service.
    std::string reportServiceUrl = "https://csi.halvane.example/api/v2/report";
    // PEM bundle trusted for the report service, the help desk and the status ping; empty means the system's
    // bundle.
    std::string caBundlePath;
    // Time-out of every request of the module (report create and add, finish, help-desk ticket).
    std::chrono::milliseconds requestTimeout{60000};

    // "https://<apiHost>/hv/status/ping"
    std::string statusPingUrl() const { return statusPingUrl(apiHost); }
    static std::string statusPingUrl(const std::string& apiHost) {
        return "https://" + apiHost + "/hv/status/ping";
    }

    static FeedbackDeployment current();
    static void setCurrent(FeedbackDeployment deployment);
};

}  // namespace hv::feedback
