#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "ui/feedback/FeedbackHost.h"
// Before the window controller, whose inline getter needs the sheet complete.
#include "ui/feedback/FeedbackResponseViewControllerSheet.h"
#include "ui/feedback/FeedbackWindowController.h"

namespace hv {
class Settings;
}

namespace hv::app {

class AppDelegate;

// The feedback window of the menu item: one at a time. Showing it again brings the open window to the front;
// once it is closed the next showing builds a new one.
class FeedbackWindowOpener {
  public:
    FeedbackWindowOpener(Settings& settings, std::shared_ptr<ui::FeedbackHost> host);

    void show();
    ui::FeedbackWindowController* window() const { return window_; }

  private:
    Settings& settings_;
    std::shared_ptr<ui::FeedbackHost> host_;
    QPointer<ui::FeedbackWindowController> window_;
};

// What the window needs of the running application: the signed-in user, the in-memory log, the support form's
// configuration from the experiments, the help desk's address and the browser.
std::shared_ptr<ui::FeedbackHost> makeFeedbackHost(const AppDelegate& delegate,
                                                   std::function<void(const QUrl&)> openUrl);

}  // namespace hv::app
