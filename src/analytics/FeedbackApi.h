#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/FeedbackItem.h"
#include "platform/http/HttpSession.h"

namespace hv::analytics {

// Install attribution: creates the click of this installation, or fetches the one whose id the shell
// stored under "cid". Made for one request. Every completion runs exactly once, on the main queue (at once,
// on the caller's thread, when nothing can be sent); no item means no attribution on this launch.
class FeedbackApi {
  public:
    using Completion = std::function<void(std::optional<FeedbackItem>)>;

    FeedbackApi(std::string baseUrl, std::map<std::string, std::string> parameters,
                std::shared_ptr<HttpSession> session);

    const std::string& baseUrl() const { return baseUrl_; }
    const std::map<std::string, std::string>& parameters() const { return parameters_; }

    // POST {"clickData":{"custom":{"installationCounter":1}}} as JSON to the base URL.
    void createClick(Completion completion);
    // GET <base URL>/<id>?<parameters>. The id travels as one percent-encoded path segment; an empty id, a
    // dot segment or an id holding "/" is refused (no item) because it would change the request's path.
    void fetchClick(const std::string& id, Completion completion);

    // An item only for status 200 with a body that decodes; the decoding error is dropped.
    static void handleClickResponse(const HttpResponse& response, const Completion& completion);

  private:
    void send(HttpRequest request, Completion completion);

    const std::string baseUrl_;
    const std::map<std::string, std::string> parameters_;
    std::shared_ptr<HttpSession> session_;
};

}  // namespace hv::analytics
