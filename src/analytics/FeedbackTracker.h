#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/HttpSession.h"

namespace hv::analytics {

// The attribution sink: posts the attribution properties of every tracked event, as one JSON object, to the
// install-attribution service. Fire and forget: the answer is ignored, nothing is retried or kept. Used on
// the main thread.
class FeedbackTracker {
  public:
    FeedbackTracker(std::optional<std::string> feedbackUrl, std::shared_ptr<HttpSession> session);

    // Created on first use for the attribution endpoint; replaceable (tests).
    static std::shared_ptr<FeedbackTracker> shared();
    static void setShared(std::shared_ptr<FeedbackTracker> tracker);

    const std::optional<std::string>& feedbackUrl() const { return feedbackUrl_; }
    // The dictionary of the latest event handed over.
    const nlohmann::json& properties() const { return properties_; }

    // Keeps the dictionary and posts it; an object that cannot be written as JSON is dropped silently.
    void track(nlohmann::json properties);

  private:
    std::optional<std::string> feedbackUrl_;
    std::shared_ptr<HttpSession> session_;
    nlohmann::json properties_ = nlohmann::json::object();
};

}  // namespace hv::analytics
