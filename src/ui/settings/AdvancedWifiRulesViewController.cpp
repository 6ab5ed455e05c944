/*
 * Edits the actions taken on joining Wi-Fi networks: a default for new encrypted ones, a default
 * for new open ones, and one per known network in a table. refreshTable copies the stored networks
 * into knownHotspots and builds one row per entry, so row i shows knownHotspots[i]. Changes to the
 * table re-read the stored list, alter that copy and store it whole. While the page is shown, an
 * observer on that list calls refreshTable again; showEvent starts it and hideEvent ends it.
 */
#include "ui/settings/AdvancedWifiRulesViewController.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/Settings.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TableCells.h"

namespace hv::ui {

namespace {

QString localized(const WifiRuleText& text) {
    return L(QString::fromUtf8(text.key), QString::fromUtf8(text.englishDefault),
             QString::fromUtf8(text.comment));
}

QLabel* caption(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    label->setPalette(palette);
    return label;
}

// Read-only, word-wrapped text on the page's own background.
QTextEdit* descriptionView(QWidget* parent) {
    auto* text = new QTextEdit(parent);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFixedHeight(48);
    text->viewport()->setAutoFillBackground(false);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    return text;
}

}  // namespace

AdvancedWifiRulesViewController::AdvancedWifiRulesViewController(SmartRulesServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("AdvancedWifiRulesViewController"));
    connectionSettingsDescriptionLabel = descriptionView(this);
    wifiActionDescriptonLabel = caption(this);
    secureWifiRuleLabel = caption(this);
    openWifiRuleLabel = caption(this);
    // The same pop-up as in the table's rows.
    secureWifiRulePopup = new QComboBox(this);
    openWifiRulePopup = new QComboBox(this);
    knownWifiNetworksLabel = caption(this);
    wifiTableView = new QTableWidget(0, 3, this);
    removeNetworkButton = new QPushButton(QStringLiteral("−"), this);
    removeNetworkButton->setFixedSize(28, 24);
    removeNetworkButton->setEnabled(false);
    removeNetworkLabel = caption(this);

    // The order must match the column numbers wifiRulesColumnTitle knows. The identifier is kept
    // beside the title because titles are translated, and column() finds a column by it.
    const QString identifiers[] = {columnNetworkName, columnSecurity, columnAction};
    for (int i = 0; i < 3; ++i) {
        auto* header = new QTableWidgetItem(wifiRulesColumnTitle(i));
        header->setData(Qt::UserRole, identifiers[i]);
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        wifiTableView->setHorizontalHeaderItem(i, header);
    }
    wifiTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    wifiTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    wifiTableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    wifiTableView->setColumnWidth(1, 120);
    wifiTableView->setColumnWidth(2, 190);
    wifiTableView->verticalHeader()->hide();
    wifiTableView->verticalHeader()->setDefaultSectionSize(34);
    wifiTableView->setShowGrid(false);
    wifiTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    wifiTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    wifiTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view does not take ownership of a delegate, so the table is given as its parent.
    wifiTableView->setItemDelegate(new TableRowViewHighlight(wifiTableView));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    layout->addWidget(connectionSettingsDescriptionLabel);
    layout->addWidget(wifiActionDescriptonLabel);
    auto* defaults = new QGridLayout;
    defaults->setColumnStretch(2, 1);
    defaults->addWidget(secureWifiRuleLabel, 0, 0);
    defaults->addWidget(secureWifiRulePopup, 0, 1);
    defaults->addWidget(openWifiRuleLabel, 1, 0);
    defaults->addWidget(openWifiRulePopup, 1, 1);
    secureWifiRulePopup->setMinimumWidth(190);
    openWifiRulePopup->setMinimumWidth(190);
    layout->addLayout(defaults);
    layout->addSpacing(8);
    layout->addWidget(knownWifiNetworksLabel);
    layout->addWidget(wifiTableView, 1);
    auto* remove = new QHBoxLayout;
    remove->addWidget(removeNetworkButton);
    remove->addWidget(removeNetworkLabel, 1);
    layout->addLayout(remove);

    // activated comes from the user's choice and not from code, so filling a pop-up in
    // setupWifiOptions does not write a setting.
    connect(secureWifiRulePopup, qOverload<int>(&QComboBox::activated), this,
            [this] { secureWifiRuleChangedAction(); });
    connect(openWifiRulePopup, qOverload<int>(&QComboBox::activated), this,
            [this] { openWifiRuleChangedAction(); });
    connect(removeNetworkButton, &QPushButton::clicked, this, [this] { removeNetworkFromList(); });
    connect(wifiTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });

    HV_LOG_VERBOSE("viewDidLoad()");
    // Signs out with a message when the stored token has gone while a user is still signed in.
    if (services_.delegate) services_.delegate->checkLoginData();
    setupTexts();
    auto& settings = services_.settingsOrShared();
    setupWifiOptions(*secureWifiRulePopup, settings.wifiJoinSecureAction());
    setupWifiOptions(*openWifiRulePopup, settings.wifiJoinOpenAction());
    refreshTable();
}

QString AdvancedWifiRulesViewController::wifiRulesColumnTitle(int index) {
    const QString comment = QStringLiteral("Table column name");
    switch (index) {
        case 0:
            return L(QStringLiteral("AdvancedWifiRulesViewControllerLocalizedNameName"),
                     QStringLiteral("Network name"), comment);
        case 1:
            return L(QStringLiteral("AdvancedWifiRulesViewControllerLocalizedNameSecurity"),
                     QStringLiteral("Security"), comment);
        default:
            return L(QStringLiteral("AdvancedWifiRulesViewControllerLocalizedNameAction"),
                     QStringLiteral("Action"), comment);
    }
}

void AdvancedWifiRulesViewController::setupTexts() {
    HV_LOG_VERBOSE("setupTexts()");
    wifiActionDescriptonLabel->setText(
        L(QStringLiteral("AdvancedWifiRulesViewControllerWifiActionDescription"),
          QStringLiteral("This action will be performed when connecting to a new Wi-Fi. ")));
    secureWifiRuleLabel->setText(L(QStringLiteral("AdvancedWifiRulesViewControllerSecureWifiRule"),
                                   QStringLiteral("new encrypted Wi-Fi:")));
    openWifiRuleLabel->setText(
        L(QStringLiteral("AdvancedWifiRulesViewControllerOpenWifiRule"), QStringLiteral("new open Wi-Fi:")));
    knownWifiNetworksLabel->setText(L(QStringLiteral("AdvancedWifiRulesViewControllerKnownWifiNetworks"),
                                      QStringLiteral("Known WiFi networks:")));
    removeNetworkLabel->setText(L(QStringLiteral("AdvancedWifiRulesViewControllerRemoveNetworkLabel"),
                                  QStringLiteral("Select a network to remove")));
    connectionSettingsDescriptionLabel->setPlainText(LocalizedText::withProductName(
        QStringLiteral("AdvancedWifiRulesViewControllerSettingDescription"),
        QStringLiteral(
            "Set %@ to secure the connections you want, when you want it. Customize your protection "
            "according to your specific needs.")));
}

// Fills a pop-up with the actions a user can set and selects one. Each item carries the action's
// raw value as its data, which storeDefaultAction and wifiActionChanged read back, so neither
// depends on item order or translated text. Clearing first lets the same pop-up be filled again.
void AdvancedWifiRulesViewController::setupWifiOptions(QComboBox& popup, WifiJoinAction selectedAction) {
    HV_LOG_VERBOSE("setupWifiOptions(for:selectedAction:)");
    popup.clear();
    for (const auto action : allWifiJoinActions) {
        // connectOnce is not offered. When it is the selected action, no item matches and the
        // pop-up stays on its first item.
        if (action == WifiJoinAction::connectOnce) continue;
        popup.addItem(localized(localizedName(action)), static_cast<int>(action));
        // Uses the pop-up's own count, as the skipped action shifts positions: an action fourth in
        // the array sits at index 2 when connectOnce comes before it.
        if (action == selectedAction) popup.setCurrentIndex(popup.count() - 1);
    }
}

// Finds a column by the identifier stored in its header, or gives -1 when no header carries it.
int AdvancedWifiRulesViewController::column(const QString& identifier) const {
    for (int i = 0; i < wifiTableView->columnCount(); ++i) {
        const auto* header = wifiTableView->horizontalHeaderItem(i);
        if (header && header->data(Qt::UserRole).toString() == identifier) return i;
    }
    return -1;
}

// Rebuilds the whole table from the stored list, and a selection is lost with the old rows. It
// runs in the constructor, when the page is shown, after a removal and when the observer reports a
// change.
void AdvancedWifiRulesViewController::refreshTable() {
    HV_LOG_VERBOSE("refreshTable()");
    knownHotspots = services_.settingsOrShared().wifiKnownHotspots();
    // Going through zero rows drops the old items and pop-ups, so none from a former entry
    // survives in a reused row.
    wifiTableView->setRowCount(0);
    wifiTableView->setRowCount(static_cast<int>(knownHotspots.size()));
    const int nameColumn = column(columnNetworkName);
    const int securityColumn = column(columnSecurity);
    const int actionColumn = column(columnAction);
    for (int row = 0; row < static_cast<int>(knownHotspots.size()); ++row) {
        const Hotspot& hotspot = knownHotspots[static_cast<std::size_t>(row)];
        wifiTableView->setItem(row, nameColumn, new QTableWidgetItem(QString::fromStdString(hotspot.ssid)));
        wifiTableView->setItem(row, securityColumn,
                               new QTableWidgetItem(localized(localizedName(hotspot.security))));
        auto* cell = new GenericPopoverButton;
        cell->layout()->setContentsMargins(0, 3, 8, 3);
        setupWifiOptions(*cell->popoverButton, hotspot.action);
        QComboBox* popup = cell->popoverButton;
        // The lambda holds the pop-up, not the row number; wifiActionChanged looks the row up when
        // the choice is made.
        connect(popup, qOverload<int>(&QComboBox::activated), this,
                [this, popup] { wifiActionChanged(popup); });
        // The table takes ownership of the cell, which was made without a parent.
        wifiTableView->setCellWidget(row, actionColumn, cell);
    }
    tableViewSelectionDidChange();
}

QComboBox* AdvancedWifiRulesViewController::actionPopup(int row) const {
    auto* cell = qobject_cast<GenericPopoverButton*>(wifiTableView->cellWidget(row, column(columnAction)));
    return cell ? cell->popoverButton : nullptr;
}

// Shared by the two default pop-ups, which differ only by key. A pop-up without a current item
// gives invalid data, and a number that is no known action is refused; in both cases the stored
// value stays.
void AdvancedWifiRulesViewController::storeDefaultAction(QComboBox& popup, UserDefaultKeys key) {
    const QVariant data = popup.currentData();
    if (!data.isValid() || !wifiJoinActionFromRawValue(data.toInt())) return;
    services_.settingsOrShared().defaults().set(std::string(rawValue(key)), data.toInt());
}

void AdvancedWifiRulesViewController::secureWifiRuleChangedAction() {
    HV_LOG_VERBOSE("secureWifiRuleChangedAction(_:)");
    storeDefaultAction(*secureWifiRulePopup, UserDefaultKeys::wifiJoinSecureAction);
}

void AdvancedWifiRulesViewController::openWifiRuleChangedAction() {
    HV_LOG_VERBOSE("openWifiRuleChangedAction(_:)");
    storeDefaultAction(*openWifiRulePopup, UserDefaultKeys::wifiJoinOpenAction);
}

// Stores the action chosen in a table row. The row is found by comparing pop-ups, then the edit
// goes to knownHotspots, which mirrors the rows, and to a fresh copy of the stored list.
void AdvancedWifiRulesViewController::wifiActionChanged(QComboBox* sender) {
    HV_LOG_VERBOSE("wifiActionChanged(_:)");
    if (!sender) return;
    const QVariant data = sender->currentData();
    const auto action = data.isValid() ? wifiJoinActionFromRawValue(data.toInt()) : std::nullopt;
    if (!action) return;
    int row = -1;
    for (int i = 0; i < wifiTableView->rowCount() && row < 0; ++i) {
        if (actionPopup(i) == sender) row = i;
    }
    if (row < 0 || row >= static_cast<int>(knownHotspots.size())) return;
    Hotspot& edited = knownHotspots[static_cast<std::size_t>(row)];
    edited.action = *action;
    // The stored rules, not the rows: the Wi-Fi watcher may have written since the rows were read.
    auto& settings = services_.settingsOrShared();
    auto stored = settings.wifiKnownHotspots();
    // The stored list can differ from the rows in order or length, so the entry is searched by
    // equality rather than by row number. If there is none, the edited network is added at the
    // end.
    const auto same = std::find(stored.begin(), stored.end(), edited);
    if (same != stored.end())
        same->action = *action;
    else
        stored.push_back(edited);
    // Kept last: storing can lead the observer to refreshTable, which replaces knownHotspots, and
    // edited refers into it.
    settings.setWifiKnownHotspots(stored);
}

// Picks the one row a removal acts on. The current row wins while it is selected, else the
// selected row with the highest number. With rows 1, 3 and 5 selected, taking 5 out by a
// Ctrl-click leaves it current but unselected, so the answer is 3.
std::optional<int> AdvancedWifiRulesViewController::selectedRow() const {
    const auto* selection = wifiTableView->selectionModel();
    const int current = selection->currentIndex().row();
    if (current >= 0 && selection->isRowSelected(current, {})) return current;
    const auto rows = selection->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return std::max_element(rows.begin(), rows.end(),
                            [](const auto& a, const auto& b) { return a.row() < b.row(); })
        ->row();
}

// Removes one network per press, even with several rows selected.
void AdvancedWifiRulesViewController::removeNetworkFromList() {
    const auto row = selectedRow();
    if (!row || *row >= static_cast<int>(knownHotspots.size())) return;
    const Hotspot removed = knownHotspots[static_cast<std::size_t>(*row)];
    auto& settings = services_.settingsOrShared();
    auto stored = settings.wifiKnownHotspots();
    // Erases each stored entry equal to the shown one; if it has already gone, the list stays as
    // it was.
    std::erase(stored, removed);
    settings.setWifiKnownHotspots(stored);
    refreshTable();
}

void AdvancedWifiRulesViewController::tableViewSelectionDidChange() {
    removeNetworkButton->setEnabled(wifiTableView->selectionModel()->hasSelection());
}

// Refreshes when the application shows the page, then starts observing. Window-system events such
// as a restored window are passed over, since hideEvent left the observer running for them.
void AdvancedWifiRulesViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewDidAppear()");
    // Rules the Wi-Fi watcher recorded while the page was hidden show at once.
    refreshTable();
    // Guards against a second registration if the page is shown twice without a hide between.
    if (hasObservers) return;
    observation_ = services_.settingsOrShared().addObserver({UserDefaultKeys::wifiKnownHotspots},
                                                            [this](UserDefaultKeys) { refreshTable(); });
    hasObservers = true;
}

// Counterpart of showEvent: stops observing, so that a hidden page is not rebuilt on each change.
// What changes meanwhile is picked up by refreshTable at the next showing. hasObservers and
// observation_ must change together, here and in showEvent.
void AdvancedWifiRulesViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !hasObservers) return;
    observation_.clear();
    hasObservers = false;
}

}  // namespace hv::ui
