#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <optional>
#include <vector>

#include "foundation/Hotspots.h"
#include "foundation/UserDefaultKeys.h"
#include "platform/UserDefaults.h"
#include "ui/settings/SmartRulesServices.h"

namespace hv::ui {

// The Wi-Fi rules page: the actions for new encrypted and new open networks, and the known networks with
// their own action and their removal. Edits go straight to the preferences, where the Wi-Fi watcher reads
// them; while the page is shown it follows every write of the known networks, also the watcher's.
class AdvancedWifiRulesViewController : public QWidget {
    Q_OBJECT
  public:
    // The table's column identifiers, in column order.
    static inline const QString columnNetworkName = QStringLiteral("WifiColumnNetworkName");
    static inline const QString columnSecurity = QStringLiteral("WifiColumnSecurity");
    static inline const QString columnAction = QStringLiteral("WifiColumnAction");

    explicit AdvancedWifiRulesViewController(SmartRulesServices services, QWidget* parent = nullptr);

    QLabel *wifiActionDescriptonLabel, *secureWifiRuleLabel, *openWifiRuleLabel;
    QTextEdit* connectionSettingsDescriptionLabel;
    QComboBox *secureWifiRulePopup, *openWifiRulePopup;
    QLabel* knownWifiNetworksLabel;
    // The table's rows, in stored order.
    std::vector<Hotspot> knownHotspots;
    QTableWidget* wifiTableView;
    QPushButton* removeNetworkButton;
    QLabel* removeNetworkLabel;
    bool hasObservers = false;

    // "Network name", "Security", "Action" for 0, 1, 2.
    static QString wifiRulesColumnTitle(int index);
    // Fills a pop-up with the actions a user may choose (every one but "connect once"), each item's data its
    // raw value, and selects the given one; an action not offered leaves the first item shown.
    static void setupWifiOptions(QComboBox& popup, WifiJoinAction selectedAction);

    void setupTexts();
    void refreshTable();
    void secureWifiRuleChangedAction();
    void openWifiRuleChangedAction();
    void removeNetworkFromList();
    // A row's pop-up changed: that network's stored rule takes the chosen action.
    void wifiActionChanged(QComboBox* sender);
    void tableViewSelectionDidChange();
    // The row a removal takes: the selected row the user picked last.
    std::optional<int> selectedRow() const;
    // The action pop-up of a row, or null.
    QComboBox* actionPopup(int row) const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int column(const QString& identifier) const;
    void storeDefaultAction(QComboBox& popup, UserDefaultKeys key);

    SmartRulesServices services_;
    std::vector<UserDefaults::ObserverToken> observation_;
};

}  // namespace hv::ui
