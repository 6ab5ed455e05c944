#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <memory>
#include <optional>

#include "feedback/FeedbackError.h"
#include "ui/controls/ActivitySpinner.h"
#include "ui/controls/BaseView.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/feedback/Feedback.h"

namespace hv::ui {

class FeedbackViewController;
class FeedbackDebugDataViewController;
class FeedbackResponseViewControllerSheet;

// The dimmed overlay with a spinner over the window's content while it collects or sends. Clicks on it never
// reach the controls below.
class FeedbackBlurView : public BaseView {
    Q_OBJECT
  public:
    explicit FeedbackBlurView(QWidget* parent = nullptr);
    ActivitySpinner* const progressIndicator;
    QWidget* const blurView;

    bool isShown() const { return show_; }
    // Shows or hides the overlay; starts or stops the spinner when the value changes.
    void setShow(bool show);

  protected:
    void setup() override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool show_ = true;
};

// The tab screen: the form and the debug-data list, both on the window's model.
class FeedbackTabViewController : public QTabWidget {
    Q_OBJECT
  public:
    explicit FeedbackTabViewController(std::shared_ptr<Feedback> feedback, QWidget* parent = nullptr);
    FeedbackViewController* form() const { return form_; }
    FeedbackDebugDataViewController* debugDataScreen() const { return debugData_; }

  private:
    FeedbackViewController* form_;
    FeedbackDebugDataViewController* debugData_;
};

// The window's content. One second after it appears it collects the diagnostics (off the GUI thread) and
// lists them. "Send" uploads the sections the user left on. When the user typed a request in the form and a
// help desk is configured, the request goes to the help desk as a ticket carrying the report code; otherwise
// the support web form opens with the report code and what was typed, and the window closes. A failure shows
// the error sheet; the window then stays open while it holds typed text, so nothing typed is lost.
class FeedbackWrapperViewController : public KeepOpenRequesterViewController {
    Q_OBJECT
  public:
    explicit FeedbackWrapperViewController(std::shared_ptr<Feedback> feedback, QWidget* parent = nullptr);

    const std::shared_ptr<Feedback>& feedback() const { return feedback_; }
    FeedbackBlurView* blurView() const { return blurView_; }
    FeedbackTabViewController* tabs() const { return tabs_; }
    QPushButton* sendButton() const { return sendButton_; }
    FeedbackResponseViewControllerSheet* responseSheet() const { return sheet_; }

    // Collects the diagnostics behind the overlay, then lists them.
    void collect();
    // Uploads the enabled sections, with the typed request as a ticket where a help desk is configured.
    void send();
    // The upload's outcome, on the GUI thread.
    void handleReportCode(const std::optional<std::string>& code,
                          const std::optional<feedback::FeedbackError>& error);
    // The ticket's outcome, on the GUI thread.
    void handleTicketResult(const std::optional<feedback::FeedbackError>& error);
    // After the result sheet: closes the window, unless a failure would drop what the user typed.
    void dismissSheet();

    // The form address with its query replaced by the item <csi>=<code>, followed by the typed texts; none
    // for an address that is not https or cannot be rebuilt.
    static std::optional<QUrl> formUrl(const analytics::FeedbackConfiguration& configuration,
                                       const std::optional<std::string>& code,
                                       const std::vector<std::pair<std::string, std::string>>& typed = {});

  signals:
    void collected();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void closeWindow();
    void showSheet(bool failed);
    // Opens the web form when one is configured; false when none could be opened.
    bool openForm(const std::optional<std::string>& code);

    std::shared_ptr<Feedback> feedback_;
    FeedbackBlurView* blurView_;
    FeedbackTabViewController* tabs_;
    QPushButton* sendButton_;
    QPointer<FeedbackResponseViewControllerSheet> sheet_;
    bool started_ = false;
    bool keepWindowAfterSheet_ = false;
};

// The feedback window: title "Halvane VPN Feedback", the wrapper as content. Deletes itself when closed.
class FeedbackWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit FeedbackWindowController(std::shared_ptr<Feedback> feedback);
    FeedbackWrapperViewController* wrapper() const { return wrapper_; }

    // Seconds between appearing and collecting (1 in the application).
    static int startDelayMs;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    FeedbackWrapperViewController* wrapper_;
};

}  // namespace hv::ui
