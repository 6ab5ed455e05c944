#pragma once

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/qt/AppcastUpdater.h"

namespace hv::app {

// The answer to a check for updates the user asked for: a newer version with its download page, the note that
// this version is the newest, or that the feed could not be read. One window at a time: a new answer replaces
// the open one.
class UpdateResultWindow : public QMessageBox {
    Q_OBJECT
  public:
    using PageOpener = std::function<void(const std::string& url)>;

    UpdateResultWindow(AppcastUpdater::Outcome outcome, const std::optional<UpdateItem>& item,
                       const std::string& currentVersion, PageOpener openPage);

    // Shows the answer in place of any open one; returns the window on view.
    static UpdateResultWindow* present(AppcastUpdater::Outcome outcome, const std::optional<UpdateItem>& item,
                                       const std::string& currentVersion, PageOpener openPage);
    // The window on view, or null.
    static UpdateResultWindow* visibleWindow();
    // The updater's answers as the application shows them: a check the user asked for always answers in
    // this window (the download page opens in the default browser); background checks stay quiet.
    static void answerUserChecks(AppcastUpdater& updater);

    AppcastUpdater::Outcome outcome() const { return outcome_; }
    // The download page button, null unless a newer version is offered.
    QPushButton* downloadButton() const { return downloadButton_; }

  private:
    AppcastUpdater::Outcome outcome_;
    QPushButton* downloadButton_ = nullptr;
};

}  // namespace hv::app
