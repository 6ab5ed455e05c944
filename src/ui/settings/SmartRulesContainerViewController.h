#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/controls/BaseView.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/controls/HV8RoundedYellowPushButton.h"
#include "ui/settings/SmartRulesServices.h"
#include "ui/settings/SmartRulesTabViewController.h"

namespace hv::ui {

// The detached window's "Smart rules" screen: the title, a bar of two buttons ("Wifi rules", "Startup
// rules") and the pages they switch between. Each button's "tag" property is the index of the tab it shows;
// nothing else pairs a button with its page.
class SmartRulesContainerViewController : public QWidget {
    Q_OBJECT
  public:
    explicit SmartRulesContainerViewController(SmartRulesServices services, QWidget* parent = nullptr);

    HV8NavigationBar* navigatioBar;
    BaseView* buttonsView;
    HV8RoundedYellowPushButton *wifiRulesButton, *startupRulesButton;
    QPointer<SmartRulesTabViewController> tabViewController;

    // The clicked button goes on and shows its tab; the other goes off.
    void buttonAction(HV8RoundedYellowPushButton* sender);

  protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace hv::ui
