#pragma once

#include <QPointer>
#include <QTabWidget>

#include "platform/NotificationCenter.h"
#include "ui/controls/KeepOpenRequesterViewController.h"
#include "ui/settings/SettingsServices.h"
#include "ui/statusbar/SettingsWindowController.h"

namespace hv::ui {

// A page that runs the connection check when the frame asks for it (the Connection page).
class ConnectionCheckTab {
  public:
    virtual ~ConnectionCheckTab() = default;
    // Takes the frame's pending request, if any, and starts one check for it.
    virtual void runRequestedCheck() = 0;
};

// The settings window's content: the tab row (General, Account while signed in, Connection, Debug once
// enabled), tab selection by index, and closing the window when the user is signed out.
class SettingsTabViewController : public KeepOpenRequesterViewController, public SettingsTabSelector {
    Q_OBJECT
  public:
    enum Tab { general = 0, account = 1, debug = 2, connection = 3 };

    explicit SettingsTabViewController(SettingsServices services, QWidget* parent = nullptr);

    QTabWidget* tabView;
    QWidget *generalTab, *accountTab, *debugTab, *connectionTab;
    // Whether the Debug tab is shown; set for the rest of the run by the General page's hidden action.
    bool isDebug = false;
    // A connection check the Connection page starts when it is next shown.
    bool runConnectionCheckOnShow = false;

    void updateTabs();
    void setActiveTab(int tab) override;
    // The pending check request, cleared (the Connection page calls it when it appears).
    bool takeRunConnectionCheckOnShow();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void closeView();

    SettingsServices services_;
    NotificationCenter::Token logoutObservation_;
};

}  // namespace hv::ui
