#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/NotificationCenter.h"
#include "ui/controls/SwitchButton.h"
#include "ui/feedback/FeedbackViewController.h"

namespace hv::ui {

// The collected text of a row, read-only and selectable. It lays its text out only where it is seen, so a log
// of thousands of lines opens and follows the window's width at once; up to maxLines lines show, a longer
// text scrolls inside.
class FeedbackDebugDataTextView : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int maxLines = 16;
    explicit FeedbackDebugDataTextView(QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }
    void setText(const QString& text);
};

// One diagnostics row: a switch that keeps the section in the report or leaves it out, the title, a
// disclosure button that shows the collected text, and on the application log's row a button that saves the
// whole log to a file.
class FeedbackDebugDataCellView : public QWidget, public FeedbackDebugDataObserver {
    Q_OBJECT
  public:
    explicit FeedbackDebugDataCellView(QWidget* parent = nullptr);

    SwitchButton* const switchButton;
    QLabel* const titleLabel;
    QToolButton* const disclosureButton;
    QPushButton* const saveLogButton;
    FeedbackDebugDataTextView* const debugDataLabel;
    std::shared_ptr<Feedback::DebugData> debugData;
    std::weak_ptr<Feedback> feedback;

    void configure(std::shared_ptr<Feedback::DebugData> row, std::weak_ptr<Feedback> feedback);
    void enableAction();
    void disclosureAction();
    void saveLogAction();

    SwitchButton* observedSwitch() override { return switchButton; }

    // Asks where to save the log: the proposed file in the start folder, or none when cancelled. Replaceable
    // for tests; the default is the save dialog.
    using FilePicker = std::function<std::optional<std::filesystem::path>(
        QWidget* parent, const QString& title, const std::filesystem::path& proposed)>;
    static FilePicker filePicker;
    // "Halvane-yyyyMMdd-HHmm.txt" in the home folder, for the local date and time given.
    static std::filesystem::path proposedLogFile(const QDateTime& now);
};

// The debug-data tab: one row per collected section, and buttons that switch all rows on or off.
class FeedbackDebugDataViewController : public FeedbackBaseViewController {
    Q_OBJECT
  public:
    explicit FeedbackDebugDataViewController(std::shared_ptr<Feedback> feedback, QWidget* parent = nullptr);

    QScrollArea* const tableView;
    QPushButton* const selectAllButton;
    QPushButton* const selectNoneButton;

    void debugDataReady();
    void selectAllAction();
    void selectNoneAction();
    std::vector<FeedbackDebugDataCellView*> cells() const;

  private:
    void setAll(bool enabled);
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    NotificationCenter::Token readyToken_;
};

}  // namespace hv::ui
