#pragma once

// What the tester's tests share: a delegate with scripted API answers, an observer that records the run as
// lines, and analytics events caught in memory.

#include <memory>
#include <string>
#include <vector>

#include "analytics/EventChannel.h"
#include "analytics/FeedbackTracker.h"
#include "analytics/TrackingDefaults.h"
#include "connection/ApiConnectionCheckerDelegate.h"
#include "connection/ConnectionChecker.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"

namespace hv::connection::test {

class RecordingChannel : public analytics::EventChannel {
  public:
    void submit(analytics::BaseClientEvent& event, Callback) override { names.push_back(event.event); }
    std::vector<std::string> names;
};

// Events go to a recording channel, the attribution sink sends nothing, preferences live in a temp folder.
class AnalyticsCapture {
  public:
    AnalyticsCapture() {
        UserDefaults::setStandard(defaults);
        analytics::EventChannel::setShared(channel);
        analytics::FeedbackTracker::setShared(
            std::make_shared<analytics::FeedbackTracker>(std::nullopt, nullptr));
        analytics::TrackingDefaults::shared() = analytics::TrackingDefaults{};
    }
    ~AnalyticsCapture() {
        analytics::EventChannel::setShared(nullptr);
        analytics::FeedbackTracker::setShared(nullptr);
        UserDefaults::setStandard(nullptr);
    }

    hv::test::TempDir dir;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "preferences.json");
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

class RecordingObserver : public ConnectionCheckerObserver {
  public:
    void onCheckStart(ConnectionCheckerStep step) override {
        lines.push_back("start " + std::string(caseName(step)));
    }
    void onCheckEnd(ConnectionCheckerResult result) override {
        lines.push_back("end " + std::string(rawValue(result)));
        ended = true;
    }
    void onCheckComplete(ConnectionCheckerStep step, ConnectionCheckerResult result) override {
        lines.push_back(std::string(caseName(step)) + ": " + std::string(rawValue(result)));
    }
    std::vector<std::string> lines;
    bool ended = false;
};

// API answers set by the test; captive-portal requests go through a real HTTP session when one is given,
// otherwise they get `captiveAnswer`.
class ScriptedApi : public ConnectionCheckerApiDelegate {
  public:
    void checkApi(std::function<void(ConnectionCheckerResult)> completion) override {
        ++apiCalls;
        MainQueue::shared().post([completion, result = apiResult] { completion(result); });
    }
    void fetchCandidateServers(std::function<void(api::ServerList)> completion) override {
        ++fetches;
        MainQueue::shared().post([completion, servers = servers] { completion(servers); });
    }
    void checkCaptivePortal(const std::string& url, CaptiveCompletion completion) override {
        captiveUrls.push_back(url);
        if (session) {
            requestCaptivePortal(*session, url, std::move(completion));
            return;
        }
        MainQueue::shared().post(
            [completion, answer = captiveAnswer] { completion(answer.first, answer.second); });
    }
    std::optional<std::vector<api::ConnectionCheckEndpoint>> captiveEndpoints() const override {
        return endpoints;
    }

    HttpSession* session = nullptr;
    std::pair<int, std::optional<std::string>> captiveAnswer{200, "Success"};
    ConnectionCheckerResult apiResult = ConnectionCheckerResult::success;
    api::ServerList servers;
    std::optional<std::vector<api::ConnectionCheckEndpoint>> endpoints;
    int apiCalls = 0;
    int fetches = 0;
    std::vector<std::string> captiveUrls;
};

// A candidate server at `ip`, with an openvpn_tcp configuration on `tcpPort` when given.
inline std::shared_ptr<api::Server> candidate(const std::string& ip, std::optional<std::string> tcpPort) {
    auto server = std::make_shared<api::Server>();
    server->ip = ip;
    server->dnsName = ip;
    if (tcpPort) {
        auto configuration = std::make_shared<api::Server::Configuration>();
        configuration->type = api::APIProtocol::openvpn_tcp;
        configuration->port = std::move(tcpPort);
        server->configurations.push_back(configuration);
    }
    return server;
}

}  // namespace hv::connection::test
