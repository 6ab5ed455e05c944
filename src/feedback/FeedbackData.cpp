/*
 * Gathers diagnostic texts into data_, sends the enabled ones as a support report and puts the
 * report's code into a help-desk ticket. collect fills data_; sendDebugData and uploadDebugData
 * send the report alone, while send chains the upload and the ticket through a continuation.
 * enabledSections decides what goes into the report. collect does not change it, so except with
 * sendDebugData the owner must fill it before uploading.
 */
#include "feedback/FeedbackData.h"

#include "connection/HelperTool.h"
#include "feedback/Csi.h"
#include "feedback/DeviceInfo.h"
#include "feedback/DiagnosticCommands.h"
#include "feedback/FeedbackDeployment.h"
#include "feedback/FeedbackHttp.h"
#include "feedback/Zendesk.h"

namespace hv::feedback {
namespace {

void uploadReport(const std::set<DebugDataGroup>& sections, const std::map<DebugDataGroup, std::string>& data,
                  const std::string& team, Csi::Completion completion) {
    // One snapshot supplies both the service address and the host named in the section titles, so
    // they match even if the deployment is replaced meanwhile.
    const FeedbackDeployment deployment = FeedbackDeployment::current();
    auto csi = Csi::make(deployment.reportServiceUrl, std::make_shared<AppVersionAndBuildNumberUseCase>(),
                         FeedbackHttp::shared());
    csi->uploadReport(makeReportText(sections, data, deployment.apiHost), team, std::nullopt, std::nullopt,
                      std::move(completion));
}

}  // namespace

FeedbackData::FeedbackData(std::string zendeskUrl, std::string csiTeam, Brand brand)
    : zendeskUrl(std::move(zendeskUrl)), csiTeam(std::move(csiTeam)), brand(brand) {}

void FeedbackData::collect(const std::optional<std::string>& appLog,
                           const std::optional<std::string>& appSettings,
                           const std::optional<std::string>& experiments) {
    const FeedbackDeployment deployment = FeedbackDeployment::current();
    // Built aside and moved in at the end, so a section that gives nothing this time does not keep
    // its text from an earlier run.
    std::map<DebugDataGroup, std::string> data;
    auto put = [&](DebugDataGroup group, const std::optional<std::string>& text) {
        // Only a missing text drops the section; an empty string is still stored and gets its
        // heading in the report.
        if (text) data[group] = *text;
    };
    put(DebugDataGroup::appVersion, DeviceInfo::shared().appVersionUseCase().formattedVersion());
    put(DebugDataGroup::osVersion, DeviceInfo::osVersionSection());
    put(DebugDataGroup::deviceInfo, DeviceInfo::deviceInfo());
    put(DebugDataGroup::swVersion, DeviceInfo::swVersion());
    put(DebugDataGroup::networksDevices, CmdIfConfig().run());
    put(DebugDataGroup::routingTable, DeviceInfo::routingTable());
    put(DebugDataGroup::dnsTest, CmdDig(deployment.apiHost).run());
    put(DebugDataGroup::dnsConfig, DeviceInfo::dnsConfig());
    put(DebugDataGroup::proxyConfig, DeviceInfo::proxyConfig());
    put(DebugDataGroup::pingApi, CmdCurlPing(deployment.statusPingUrl(), deployment.caBundlePath).run());
    put(DebugDataGroup::networkConfig, DeviceInfo::networkConfig());
    put(DebugDataGroup::vpnConfig,
        CmdSCUtilNc(helperTool != nullptr ? *helperTool : connection::HelperTool::shared()).run());
    put(DebugDataGroup::appSettings, appSettings);
    put(DebugDataGroup::appLog, appLog);
    put(DebugDataGroup::experiments, experiments);
    data_ = std::move(data);
}

void FeedbackData::sendDebugData(ReportCompletion completion) {
    // Cleared first, so a group enabled earlier but absent from data_ does not stay enabled.
    enabledSections.clear();
    for (const auto& [group, text] : data_) enabledSections.insert(group);
    uploadDebugData(std::move(completion));
}

void FeedbackData::uploadDebugData(ReportCompletion completion) {
    if (enabledSections.empty()) return completion(std::string(kDebugDataOff), std::nullopt);
    uploadReport(enabledSections, data_, csiTeam, std::move(completion));
}

void FeedbackData::send(std::shared_ptr<TicketData> ticket, TicketCompletion completion) {
    // With both fields empty the caller gets noEmail, and either failure ends the call before
    // anything is collected or uploaded.
    if (ticket->email.empty()) return completion(FeedbackError{FeedbackError::Kind::noEmail, {}});
    if (ticket->message().empty()) return completion(FeedbackError{FeedbackError::Kind::noMessage, {}});
    // This blocks the calling thread and leaves out the app log, settings and experiments, which
    // only a caller of collect can supply.
    if (data_.empty()) collect(std::nullopt, std::nullopt, std::nullopt);
    if (enabledSections.empty())
        return sendTicket(std::move(ticket), std::string(kDebugDataOff), std::move(completion));
    // The ticket step runs on the report client's thread: it gets copies, not this object.
    auto step = [zendeskUrl = zendeskUrl, brand = brand, ticket, completion](std::optional<std::string> code,
                                                                             std::optional<FeedbackError>) {
        // A failed upload arrives here without a code and the ticket is still filed. The temporary
        // is a plain FeedbackData, so a subclass's sendTicket is not used on this path.
        FeedbackData(zendeskUrl, {}, brand).sendTicket(ticket, code, completion);
    };
    uploadReport(enabledSections, data_, csiTeam, std::move(step));
}

void FeedbackData::sendTicket(std::shared_ptr<TicketData> ticket, const std::optional<std::string>& csiCode,
                              TicketCompletion completion) {
    // A missing or empty code keeps whatever code the ticket already carries.
    if (csiCode && !csiCode->empty()) ticket->csiCode = csiCode;
    if (zendeskUrl.empty())
        return completion(
            FeedbackError::zendesk("Error sending zendesk ticket data: zendesk endpoint url is empty"));
    Zendesk(zendeskUrl, brand, FeedbackHttp::shared()).createRequest(*ticket, std::move(completion));
}

}  // namespace hv::feedback
