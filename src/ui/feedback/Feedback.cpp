#include "ui/feedback/Feedback.h"

#include <QRegularExpression>
#include <thread>

#include "foundation/ClientEnviroment.h"
#include "foundation/Settings.h"
#include "platform/MainQueue.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

using feedback::DebugDataGroup;
using feedback::SupportedLanguage;
using feedback::SupportedVpnProtocol;
using feedback::TicketType;

namespace {

QString debugDataTitle(DebugDataGroup group) {
    static const std::map<DebugDataGroup, const char*> english = {
        {DebugDataGroup::osVersion, "OS version"},     {DebugDataGroup::appVersion, "App version"},
        {DebugDataGroup::swVersion, "System version"}, {DebugDataGroup::networksDevices, "Network devices"},
        {DebugDataGroup::routingTable, "Routes"},      {DebugDataGroup::deviceInfo, "Device info"},
        {DebugDataGroup::dnsTest, "DNS test"},         {DebugDataGroup::dnsConfig, "DNS config"},
        {DebugDataGroup::proxyConfig, "Proxy config"}, {DebugDataGroup::networkConfig, "Network config"},
        {DebugDataGroup::pingApi, "Ping Api"},         {DebugDataGroup::vpnConfig, "VPN config"},
        {DebugDataGroup::appSettings, "Settings"},     {DebugDataGroup::appLog, "App log"},
        {DebugDataGroup::experiments, "Experiments"},
    };
    return L("Feedback.DebugData.DebugDataGroup." + QString::fromUtf8(feedback::caseName(group).data()),
             QString::fromUtf8(english.at(group)));
}

std::optional<SupportedVpnProtocol> protocolFromRawValue(const std::string& raw) {
    if (raw == "auto") return SupportedVpnProtocol::auto_;
    if (raw == "ipsec") return SupportedVpnProtocol::ikev2;
    if (raw == "openvpn") return SupportedVpnProtocol::openvpn;
    if (raw == "openvpn_tcp") return SupportedVpnProtocol::openvpn_tcp;
    if (raw == "wireguard") return SupportedVpnProtocol::wireguard;
    return std::nullopt;
}

}  // namespace

QString Feedback::DebugData::title() const {
    return debugDataTitle(group);
}

FeedbackDebugDataObserver* Feedback::DebugData::observerInterface() const {
    return dynamic_cast<FeedbackDebugDataObserver*>(observer.data());
}

Feedback::Feedback(Settings& settings, std::shared_ptr<FeedbackHost> host)
    : settings_(settings), host_(std::move(host)) {
    if (host_ && host_->signedInUser) {
        if (auto user = host_->signedInUser()) {
            userName = user->username;
            userId = user->id;
        }
    }
    feedbackData = std::make_shared<feedback::FeedbackData>(host_ ? host_->zendeskUrl : std::string(),
                                                            "hv_mac", feedback::Brand::hv);
}

Feedback::CollectInputs Feedback::collectInputs() {
    CollectInputs inputs;
    if (host_ && host_->appLog) inputs.appLog = host_->appLog();
    inputs.appSettings = settings_.diagnosticsDescription();
    inputs.experiments = settings_.currentExperimentsDescription();
    return inputs;
}

void Feedback::rebuildRows() {
    std::vector<std::shared_ptr<DebugData>> rows;
    for (const auto& [group, text] : feedbackData->data())
        rows.push_back(std::make_shared<DebugData>(group, text));
    debugData = std::move(rows);
    NotificationCenter::defaultCenter().post(debugDataReadyNotification);
}

void Feedback::collectDebugData() {
    const CollectInputs inputs = collectInputs();
    feedbackData->collect(inputs.appLog, inputs.appSettings, inputs.experiments);
    rebuildRows();
}

void Feedback::collectDebugDataInBackground(std::function<void()> done) {
    const CollectInputs inputs = collectInputs();
    std::weak_ptr<Feedback> weak = weak_from_this();
    // The collecting thread may outlive the main queue (the application quits meanwhile): it posts through a
    // handle, which drops the result then.
    std::thread([weak, facade = feedbackData, inputs, done = std::move(done),
                 main = MainQueue::sharedHandle()] {
        facade->collect(inputs.appLog, inputs.appSettings, inputs.experiments);
        main.post([weak, done] {
            auto self = weak.lock();
            if (!self) return;
            self->rebuildRows();
            if (done) done();
        });
    }).detach();
}

void Feedback::prepareTicket() {
    const SupportedVpnProtocol selected =
        protocolFromRawValue(settings_.selectedProtocol()).value_or(SupportedVpnProtocol::ikev2);
    std::optional<SupportedVpnProtocol> lastUsed;
    if (auto raw = settings_.lastUsedProtocol()) lastUsed = protocolFromRawValue(*raw);
    const std::string environment =
        environmentName(static_cast<int>(settings_.currentChannelConfiguration().feed));
    ticketData = std::make_shared<feedback::TicketData>(email, message, name, subject, ticketType, userName,
                                                        userId, selected, lastUsed, environment);
    if (language) ticketData->language = language;
    std::set<DebugDataGroup> enabled;
    for (const auto& row : debugData) {
        if (row->isEnabled) enabled.insert(row->group);
    }
    feedbackData->enabledSections = std::move(enabled);
}

void Feedback::validate() {
    static const QRegularExpression pattern(
        QString::fromUtf8("[a-zA-Z0-9.!#$%&\xE2\x80\x99*+\\/=?_`{|}~-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-]{2,}$"));
    const bool valid = pattern.isValid() && pattern.match(QString::fromStdString(email)).hasMatch() &&
                       !name.empty() && !subject.empty() && !message.empty();
    if (valid == isValid) return;
    isValid = valid;
    NotificationCenter::defaultCenter().post(validityChangedNotification, nullptr, {{"value", valid}});
}

std::vector<std::pair<std::string, std::string>> Feedback::typedTicket() const {
    const std::pair<const char*, const std::string*> fields[] = {
        {"name", &name}, {"email", &email}, {"subject", &subject}, {"message", &message}};
    std::vector<std::pair<std::string, std::string>> typed;
    for (const auto& [key, text] : fields) {
        if (!QString::fromStdString(*text).trimmed().isEmpty()) typed.emplace_back(key, *text);
    }
    return typed;
}

QString localizedName(TicketType type) {
    switch (type) {
        case TicketType::feedback:
            return L("FeedbackData.Type.feedback", "Feedback");
        case TicketType::bug:
            return L("FeedbackData.Type.bug", "Bug");
        case TicketType::suggestion:
            return L("FeedbackData.Type.suggestion", "Suggestion");
    }
    return {};
}

QString localizedName(SupportedLanguage language) {
    switch (language) {
        case SupportedLanguage::english:
            return L("FeedbackData.SupportedLanguagee.English", "English");
        case SupportedLanguage::german:
            return L("FeedbackData.SupportedLanguagee.German", "German");
        case SupportedLanguage::french:
            return L("FeedbackData.SupportedLanguagee.French", "French");
        case SupportedLanguage::romanian:
            return L("FeedbackData.SupportedLanguagee.Romanian", "Romanian");
    }
    return {};
}

std::optional<TicketType> ticketTypeFromLocalizedName(const QString& name) {
    for (TicketType type : feedback::kAllTicketTypes) {
        if (localizedName(type) == name) return type;
    }
    return std::nullopt;
}

std::optional<SupportedLanguage> supportedLanguageFromLocalizedName(const QString& name) {
    for (SupportedLanguage language : {SupportedLanguage::english, SupportedLanguage::french,
                                       SupportedLanguage::german, SupportedLanguage::romanian}) {
        if (localizedName(language) == name) return language;
    }
    return std::nullopt;
}

std::optional<SupportedLanguage> supportedLanguage(const LocaleInfo& locale) {
    return feedback::supportedLanguage(locale.languageCode);
}

std::string environmentName(int feed) {
    switch (feed) {
        case 0:
            return "Dev";
        case 1:
            return "Beta";
        case 2:
            return "Beta RC";
        case 3:
            return "Live";
        case 4:
            return "Live RC";
    }
    return "Live";
}

}  // namespace hv::ui
