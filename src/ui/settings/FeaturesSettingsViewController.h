#pragma once

#include <QPointer>
#include <QTableWidget>
#include <QTextEdit>
#include <memory>

#include "platform/NotificationCenter.h"
#include "ui/controls/HV8NavigationBar.h"
#include "ui/controls/TableCells.h"
#include "ui/settings/SettingsServices.h"

class QScreen;

namespace hv::ui {

// The detached window's "Privacy settings" page: one row per connection feature with its switch. Content
// blocking can be switched only while WireGuard is the chosen protocol; a change is stored at once and read
// at the next connection.
class FeaturesSettingsViewController : public QWidget, public CustomTableViewController {
    Q_OBJECT
  public:
    explicit FeaturesSettingsViewController(SettingsServices services, QWidget* parent = nullptr);

    QTableWidget* tableView;
    QTextEdit* connectionFeaturesDescriptionLabel;
    HV8NavigationBar* navigatioBar;
    QPointer<QScreen> currentScreen;

    void refreshItems();
    void buttonAction(SwitchButton* sender);
    double heightOfRow(int row) const;
    // The row view on screen, or null.
    QWidget* cellAt(int row) const;
    void onWindowDidChangeScreen();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void reloadData();

    SettingsServices services_;
    std::shared_ptr<TableButtonActionTarget> actionTarget_;
    NotificationCenter::Token protocolChanged_;
    QMetaObject::Connection screenChanged_;
};

}  // namespace hv::ui
