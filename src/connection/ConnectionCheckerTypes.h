#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/model/ConsumerConfiguration.h"
#include "api/model/calls/LocationCalls.h"

namespace hv::connection {

// The checks of the connection tester, in the order they run.
enum class ConnectionCheckerStep : int { reachability = 0, internet = 1, api = 2, port = 3 };

enum class ConnectionCheckerResult : int {
    success = 0,
    noReachability,
    noInternetOnWifiOrEthernet,
    noInternetCaptivePortal,
    apiNotReachable,
    apiUnexpectedResult,
    dnsFailed,
    successWithMetaProxy,
    captiveCheckError,
    portCheckError,
};

std::string_view caseName(ConnectionCheckerStep step);
// The text logs carry ("No reachability", ...).
std::string_view rawValue(ConnectionCheckerResult result);
// Exact match of a raw value; none for any other text.
std::optional<ConnectionCheckerResult> connectionCheckerResultFromRawValue(std::string_view text);

// The screen that shows a test run. Called on the main queue.
class ConnectionCheckerObserver {
  public:
    virtual ~ConnectionCheckerObserver() = default;
    virtual void onCheckStart(ConnectionCheckerStep step) = 0;
    virtual void onCheckEnd(ConnectionCheckerResult result) = 0;
    virtual void onCheckComplete(ConnectionCheckerStep step, ConnectionCheckerResult result) = 0;
};

// What the tester needs of the API client. Completions run on the main queue.
class ConnectionCheckerApiDelegate {
  public:
    using CaptiveCompletion = std::function<void(int statusCode, std::optional<std::string> body)>;

    virtual ~ConnectionCheckerApiDelegate() = default;
    virtual void checkApi(std::function<void(ConnectionCheckerResult)> completion) = 0;
    virtual void fetchCandidateServers(std::function<void(api::ServerList)> completion) = 0;
    // A GET of the URL; status 0 and no body when no HTTP answer arrived.
    virtual void checkCaptivePortal(const std::string& url, CaptiveCompletion completion) = 0;
    // The captive-portal endpoints of the last service status; none while no status was received.
    virtual std::optional<std::vector<api::ConnectionCheckEndpoint>> captiveEndpoints() const = 0;
};

}  // namespace hv::connection
