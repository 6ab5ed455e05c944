#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/RecordedRequest.h"
#include "emulator/SupportServices.h"

namespace hv::emulator {

// The services the application calls besides the provider's API: feature flags ("/sdk/evalx/context"), the
// help desk's web form the flags name ("/help/form"), crash reports ("/api/<project>/store/"), the update
// feeds ("/mac/updates/..."), analytics uploads ("/track") and the attribution feedback ("/v2/feedback").
// Thread safe.
class ClientServices {
  public:
    using Answer = SupportServices::Answer;

    struct Options {
        // The flags every context gets: an object of {"value": ...} records by key. Unless it names one,
        // "macos_feedback_configuration" points the feedback window at this emulator's form.
        nlohmann::json flags = nlohmann::json::object();
        // The release the update feeds offer.
        std::string shortVersion = "1.0.0";
        std::string build = "1";
    };
    struct CrashReport {
        std::string project;
        std::string publicKey;
        nlohmann::json event;
    };

    ClientServices() : ClientServices(Options{}) {}
    explicit ClientServices(Options options) : options_(std::move(options)) {}

    // The answer for a request of these services, none for any other request.
    std::optional<Answer> handle(const RecordedRequest& request);

    std::vector<CrashReport> crashReports() const;
    // The analytics and attribution bodies as they arrived.
    std::vector<std::string> trackingUploads() const;

  private:
    Answer flags(const RecordedRequest& request) const;
    Answer crashReport(const std::string& project, const RecordedRequest& request);
    Answer updateFeed(const std::string& path) const;
    Answer form(const RecordedRequest& request) const;

    const Options options_;
    mutable std::mutex mutex_;
    std::vector<CrashReport> crashReports_;
    std::vector<std::string> trackingUploads_;
    unsigned long long nextEvent_ = 1;
};

}  // namespace hv::emulator
