#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "feedback/FeedbackError.h"
#include "feedback/ReportText.h"
#include "feedback/TicketData.h"

namespace hv::connection {
class HelperTool;
}

namespace hv::feedback {

// The feedback module's facade: collects the diagnostics into report sections, uploads the support report of
// the enabled sections and files help-desk tickets. Owned and used from one thread; completions run where
// each step documents it.
class FeedbackData {
  public:
    using ReportCompletion =
        std::function<void(std::optional<std::string> code, std::optional<FeedbackError>)>;
    using TicketCompletion = std::function<void(std::optional<FeedbackError>)>;

    // Stands in for a report code when no section is enabled.
    static constexpr const char* kDebugDataOff = "debug data off";

    FeedbackData(std::string zendeskUrl, std::string csiTeam, Brand brand);
    virtual ~FeedbackData() = default;

    std::string zendeskUrl;
    std::string csiTeam;
    const Brand brand;
    std::set<DebugDataGroup> enabledSections;
    // The helper the VPN config section is asked of; none: the application's (HelperTool::shared()).
    connection::HelperTool* helperTool = nullptr;

    const std::map<DebugDataGroup, std::string>& data() const { return data_; }

    // Runs every diagnostic producer one after another on the calling thread (about ten seconds at worst)
    // and replaces data with the sections that gave something.
    virtual void collect(const std::optional<std::string>& appLog,
                         const std::optional<std::string>& appSettings,
                         const std::optional<std::string>& experiments);
    // Enables every collected section, then uploadDebugData().
    virtual void sendDebugData(ReportCompletion completion);
    // Uploads the report of the enabled sections. Nothing enabled: "debug data off" and no error, at once on
    // the calling thread; otherwise the report client's answer, on its callback queue.
    virtual void uploadDebugData(ReportCompletion completion);
    // Checks the ticket, collects when nothing was collected, uploads the enabled sections (an upload error
    // does not stop the ticket), writes the report code into the ticket and files it.
    virtual void send(std::shared_ptr<TicketData> ticket, TicketCompletion completion);
    virtual void sendTicket(std::shared_ptr<TicketData> ticket, const std::optional<std::string>& csiCode,
                            TicketCompletion completion);

  protected:
    std::map<DebugDataGroup, std::string> data_;
};

}  // namespace hv::feedback
