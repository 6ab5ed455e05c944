#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback/FeedbackData.h"
#include "feedback/TicketData.h"
#include "platform/Locale.h"
#include "platform/NotificationCenter.h"
#include "ui/feedback/FeedbackHost.h"

namespace hv {
class Settings;
}

namespace hv::ui {

class SwitchButton;

// The object that shows a diagnostics row; the debug-data screen reaches its switch through it.
class FeedbackDebugDataObserver {
  public:
    virtual ~FeedbackDebugDataObserver() = default;
    virtual SwitchButton* observedSwitch() = 0;
};

// The model of one use of the feedback window: the form, the signed-in user, the facade and the rows of
// collected diagnostics. Used on the GUI thread.
class Feedback : public std::enable_shared_from_this<Feedback> {
  public:
    static constexpr const char* validityChangedNotification = "Feedback.valitychanged";
    static constexpr const char* debugDataReadyNotification = "Feedback.debugDataReady";

    class DebugData {
      public:
        DebugData(feedback::DebugDataGroup group, std::string text)
            : group(group), debugDataString(std::move(text)) {}
        const feedback::DebugDataGroup group;
        const std::string debugDataString;
        // The cell that last showed the row; never kept alive by it.
        QPointer<QWidget> observer;
        bool isExpanded = false;
        bool isEnabled = true;

        QString title() const;
        FeedbackDebugDataObserver* observerInterface() const;
    };

    Feedback(Settings& settings, std::shared_ptr<FeedbackHost> host);

    std::optional<feedback::SupportedLanguage> language;
    feedback::TicketType ticketType = feedback::TicketType::feedback;
    std::string name, email, subject, message;
    std::shared_ptr<feedback::FeedbackData> feedbackData;
    std::shared_ptr<feedback::TicketData> ticketData;
    std::vector<std::shared_ptr<DebugData>> debugData;
    std::optional<std::string> userName;
    std::optional<std::int64_t> userId;
    bool isValid = false;

    const std::shared_ptr<FeedbackHost>& host() const { return host_; }

    // Collects on the calling thread (up to ten seconds), rebuilds the rows and posts
    // "Feedback.debugDataReady".
    void collectDebugData();
    // The same with the tools run on a worker thread, so the GUI stays live; the rows are rebuilt and the
    // notification posted on the main queue, then `done` runs there. Nothing happens on the main queue when
    // the model is gone by then.
    void collectDebugDataInBackground(std::function<void()> done);
    // Builds the ticket from the form and the stored protocols and channel; hands the enabled rows' sections
    // to the facade.
    void prepareTicket();
    // Checks the form; posts "Feedback.valitychanged" with the new value when it changed.
    void validate();
    // The form's texts the user typed (name, email, subject, message; blank ones left out), in that order.
    std::vector<std::pair<std::string, std::string>> typedTicket() const;

  private:
    struct CollectInputs {
        std::optional<std::string> appLog, appSettings, experiments;
    };
    CollectInputs collectInputs();
    void rebuildRows();

    Settings& settings_;
    std::shared_ptr<FeedbackHost> host_;
};

QString localizedName(feedback::TicketType type);
QString localizedName(feedback::SupportedLanguage language);
std::optional<feedback::TicketType> ticketTypeFromLocalizedName(const QString& name);
std::optional<feedback::SupportedLanguage> supportedLanguageFromLocalizedName(const QString& name);
// The language of a locale by its language code, if it is one of the supported four.
std::optional<feedback::SupportedLanguage> supportedLanguage(const LocaleInfo& locale);
// "Dev", "Beta", "Beta RC", "Live", "Live RC"
std::string environmentName(int updateFeedRawValue);

}  // namespace hv::ui
