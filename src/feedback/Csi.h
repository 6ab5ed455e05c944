#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feedback/AppVersionProvider.h"
#include "feedback/FeedbackError.h"
#include "platform/http/HttpResponse.h"

namespace hv::feedback {

class FeedbackHttp;

// The client of the support-report service. One upload is three POSTs on one report: create (answers the
// report code), add (carries the report text) and finish (closes the report). One object per upload; it
// keeps itself alive while its requests run.
class Csi : public std::enable_shared_from_this<Csi> {
  public:
    using Completion =
        std::function<void(std::optional<std::string> code, std::optional<FeedbackError> error)>;
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    static std::shared_ptr<Csi> make(std::string baseUrl,
                                     std::shared_ptr<const AppVersionProvider> appVersionProvider,
                                     std::shared_ptr<FeedbackHttp> http);

    const std::string baseUrl;
    const std::string reportPartPrefix = "TEV_PART";
    const std::string reportPartParameterName = "mode";
    const std::shared_ptr<const AppVersionProvider> appVersionProvider;

    // {"version":"<formatted version>","platform":"mac"}
    std::optional<std::string> meta() const;

    // Completion on the upload session's callback queue: the code and no error, or no code and a csiError.
    // A success answer without a usable code is an error: the code names a path on the service.
    void createReport(const std::string& team, const std::optional<std::string>& meta,
                      const std::optional<std::string>& notes, const std::optional<std::string>& clientId,
                      Completion completion);
    // Sends the report text, then starts finishReport(code) whatever the answer; the completion gets the code
    // and an optional csiError, on the callback queue.
    void addData(const std::string& report, const std::string& code, Completion completion);
    // Closes the report; the outcome is only logged (answer on the main queue).
    void finishReport(const std::string& code);
    // create, then add with the report text; the completion is called exactly once.
    void uploadReport(const std::string& report, const std::string& team,
                      const std::optional<std::string>& notes, const std::optional<std::string>& clientId,
                      Completion completion);

    // multipart/form-data body: one part per parameter, then the report as the file part "report.txt" when it
    // is not empty, then the closing line; every line ends in CRLF.
    static std::string multipartBody(const Parameters& parameters, const std::optional<std::string>& report,
                                     const std::string& boundary);
    static std::string formPart(const std::string& name, const std::string& fileName,
                                const std::string& content);
    // "boundary", unless a part holds "--boundary": then a random token no part holds.
    static std::string boundaryFor(const Parameters& parameters, const std::optional<std::string>& report);
    // A report code is 1 to 64 letters, digits, '-' or '_'.
    static bool isUsableCode(const std::string& code);

  private:
    Csi(std::string baseUrl, std::shared_ptr<const AppVersionProvider> appVersionProvider,
        std::shared_ptr<FeedbackHttp> http);
    void post(const std::string& url, const Parameters& parameters, const std::optional<std::string>& report,
              std::function<void(HttpResponse)> handler);

    std::shared_ptr<FeedbackHttp> http_;
};

}  // namespace hv::feedback
