#pragma once

#include <QPointer>
#include <QTabWidget>

namespace hv::ui {

// The smart-rules screen's pages, one tab item each, without a tab row of its own: the screen's buttons
// select the tab.
class SmartRulesTabViewController : public QTabWidget {
    Q_OBJECT
  public:
    // Takes the two pages; the Wi-Fi rules are tab 0, the start-up rules tab 1.
    SmartRulesTabViewController(QWidget* wifiRules, QWidget* startupRules, QWidget* parent = nullptr);

    QPointer<QWidget> wifiRulesTab, startupRulesTab;
};

}  // namespace hv::ui
