/*
 * A settings page that shows privacy features as table rows with switches and writes a flipped
 * switch straight into the stored defaults. Showing the page or a protocol change runs
 * refreshItems, which rebuilds the items from the settings and hands them to reloadData to fill
 * the table and size the rows. A click travels the other way: the cell's switch calls the shared
 * action target, which forwards to buttonAction, and that finds the row, updates the item, stores
 * the value and posts a change notification. Row heights depend on the column width and the font,
 * so a move to another screen lays the rows out again.
 */
#include "ui/settings/FeaturesSettingsViewController.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <climits>

#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/settings/PrivacySettingItem.h"

namespace hv::ui {

namespace {
// Stands between the row items and the page. The items share ownership of this object, while it
// holds the page only through a QPointer, so an item that outlives the page does not keep it alive
// and its clicks go nowhere.
class ActionForwarder : public TableButtonActionTarget {
  public:
    explicit ActionForwarder(FeaturesSettingsViewController* page) : page_(page) {}
    void buttonAction(SwitchButton* sender) override {
        if (page_) page_->buttonAction(sender);
    }

  private:
    QPointer<FeaturesSettingsViewController> page_;
};

// Marks the table's column in the header item's user data, where heightOfRow looks for it, and
// forms the first part of the cell identifier "DataColumnPrivacySettingCell".
const QString dataColumn = QStringLiteral("DataColumn");
}  // namespace

FeaturesSettingsViewController::FeaturesSettingsViewController(SettingsServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    HV_LOG_VERBOSE("viewDidLoad()");
    setObjectName(QStringLiteral("FeaturesSettingsViewController"));
    // The detached window's dark look, also for the table's own surfaces (as the location lists have it).
    QPalette palette = this->palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        palette.setColor(role, Colors::detachedWindowBackground());
    palette.setColor(QPalette::WindowText, Colors::primaryText());
    palette.setColor(QPalette::Text, Colors::primaryText());
    palette.setColor(QPalette::ButtonText, Colors::secondaryText());
    palette.setColor(QPalette::PlaceholderText, Colors::secondaryText());
    setPalette(palette);
    // A child widget does not paint its own background by default, so without this the dark Window
    // colour set above would not show.
    setAutoFillBackground(true);
    // Must exist before the first refreshItems, which passes it to the items it creates.
    actionTarget_ = std::make_shared<ActionForwarder>(this);
    navigatioBar = new HV8NavigationBar(this);
    connectionFeaturesDescriptionLabel = new QTextEdit(this);
    connectionFeaturesDescriptionLabel->setReadOnly(true);
    connectionFeaturesDescriptionLabel->setFrameShape(QFrame::NoFrame);
    connectionFeaturesDescriptionLabel->setFixedHeight(48);
    // Leaves the text area's viewport unfilled, so the page's background shows through behind the
    // text.
    connectionFeaturesDescriptionLabel->viewport()->setAutoFillBackground(false);
    connectionFeaturesDescriptionLabel->setPlainText(LocalizedText::withProductName(
        QStringLiteral("FeaturesSettingsViewControllerViewDidLoadFeaturesDesc"),
        QStringLiteral("Turn on the extra privacy layers below to make the most of your %@ protection:")));
    tableView = new QTableWidget(0, 1, this);
    auto* header = new QTableWidgetItem;
    header->setData(Qt::UserRole, dataColumn);
    tableView->setHorizontalHeaderItem(0, header);
    // The header is hidden but still sizes the column: stretching the last section gives the
    // single column the full table width, which heightOfRow then reads.
    tableView->horizontalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->verticalHeader()->hide();
    tableView->setShowGrid(false);
    tableView->setSelectionMode(QAbstractItemView::NoSelection);
    tableView->setFocusPolicy(Qt::NoFocus);
    tableView->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigatioBar);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 8);
    body->addWidget(connectionFeaturesDescriptionLabel);
    body->addWidget(tableView, 1);
    layout->addLayout(body, 1);
    registerCell(dataColumn + QStringLiteral("PrivacySettingCell"),
                 [] { return new FeatureItemTableCellView; });
    // WireGuard decides whether the switch can be used, so a protocol change while the page exists
    // rebuilds the rows.
    protocolChanged_ = services_.centerOrDefault().addObserver(
        "VPN.protocolChanged", [this](const Notification&) { refreshItems(); });
}

void FeaturesSettingsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. The page was already set up then, so they are skipped.
    if (event->spontaneous()) return;
    HV_LOG_VERBOSE("viewWillAppear()");
    navigatioBar->titleLabel()->setText(L(QStringLiteral("AdvancedLeftViewControllerShowPrivacySettings"),
                                          QStringLiteral("Privacy settings")));
    HV_LOG_VERBOSE("viewDidAppear()");
    // The native window handle can still be null if the window has not been created. The screen
    // then counts as unknown, and the connection is left to a later show.
    QWindow* handle = window()->windowHandle();
    currentScreen = handle ? handle->screen() : nullptr;
    // An unconnected Connection tests false, so repeated shows do not stack up handlers that would
    // each reload the table.
    if (handle && !screenChanged_) {
        screenChanged_ =
            connect(handle, &QWindow::screenChanged, this, [this] { onWindowDidChangeScreen(); });
    }
    refreshItems();
}

void FeaturesSettingsViewController::refreshItems() {
    HV_LOG_VERBOSE("refreshItems()");
    items.clear();
    auto& settings = services_.settingsOrShared();
    // A value that was never stored counts as off.
    const bool isOn = settings.defaults()
                          .boolean(std::string(rawValue(UserDefaultKeys::privacySettingBlockContent)))
                          .value_or(false);
    // Only the switch's availability depends on the protocol. The stored value is still shown, so
    // a feature that is on under WireGuard appears on but dimmed under another protocol.
    const bool enabled = settings.selectedProtocol() == Settings::ProtocolRawValue::wireguard;
    items.push_back(std::make_shared<PrivacySettingItem>(PrivacySettingType::blockContent, isOn, enabled,
                                                         actionTarget_, std::nullopt));
    reloadData();
}

void FeaturesSettingsViewController::reloadData() {
    // The rows and their cell widgets have to be in place before the loop can size and dim them.
    populate(*tableView);
    for (int row = 0; row < numberOfRows(); ++row) {
        tableView->setRowHeight(row, int(heightOfRow(row)));
        auto* feature = dynamic_cast<PrivacySettingItem*>(items[row].get());
        auto* cell = qobject_cast<FeatureItemTableCellView*>(tableView->cellWidget(row, 0));
        if (!feature || !cell || !cell->button) continue;
        cell->button->setEnabled(feature->enabled);
        // The button takes ownership of the effect, and setting a new one deletes the one before.
        auto* opacity = new QGraphicsOpacityEffect(cell->button);
        opacity->setOpacity(feature->enabled ? 1.0 : 0.5);
        cell->button->setGraphicsEffect(opacity);
    }
}

QWidget* FeaturesSettingsViewController::cellAt(int row) const {
    return tableView->cellWidget(row, 0);
}

// Measures the description wrapped to the column and adds fixed room around it. With a 400 pixel
// column the text wraps at 354; if it then needs 32 pixels, the row becomes 67 high. An item of
// another type gets the base class's height.
double FeaturesSettingsViewController::heightOfRow(int row) const {
    auto* feature = dynamic_cast<PrivacySettingItem*>(items.at(row).get());
    if (!feature) return CustomTableViewController::heightOfRow(row);
    int column = -1;
    for (int i = 0; i < tableView->columnCount(); ++i) {
        const auto* header = tableView->horizontalHeaderItem(i);
        if (header && header->data(Qt::UserRole).toString() == dataColumn) column = i;
    }
    // Without the marked column there is no width to wrap to, so only the fixed part is returned.
    if (column < 0) return 35;
    const int width = tableView->columnWidth(column) - 46;
    const QFontMetrics metrics(font());
    // The width is kept at 1 or more, as a column narrower than 47 pixels would otherwise give an
    // empty or negative rectangle. The huge height keeps the text from being limited vertically.
    const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX / 2), Qt::TextWordWrap,
                                              feature->description);
    return needed.height() + 35;
}

void FeaturesSettingsViewController::buttonAction(SwitchButton* sender) {
    HV_LOG_VERBOSE("buttonAction(_:)");
    if (!sender) return;
    int row = -1;
    // The row is found by comparing button pointers, as the sender carries no row number. A button
    // that is no longer in the table matches nothing and the click is dropped.
    for (int i = 0; i < tableView->rowCount(); ++i) {
        if (auto* cell = qobject_cast<ButtonTableCellView*>(tableView->cellWidget(i, 0));
            cell && cell->button == sender)
            row = i;
    }
    if (row < 0 || row >= numberOfRows()) return;
    auto* feature = dynamic_cast<PrivacySettingItem*>(items[row].get());
    if (!feature) return;
    feature->isOn = sender->isOn();
    auto& settings = services_.settingsOrShared();
    for (const auto& item : items) {
        auto* privacy = dynamic_cast<PrivacySettingItem*>(item.get());
        if (!privacy) continue;
        // Stored before the notification goes out, so an observer that reads the setting in
        // response finds the new value.
        settings.defaults().set(std::string(rawValue(UserDefaultKeys::privacySettingBlockContent)),
                                privacy->isOn);
        services_.centerOrDefault().post(PrivacySettings::changed);
    }
}

void FeaturesSettingsViewController::onWindowDidChangeScreen() {
    QWindow* handle = window()->windowHandle();
    QScreen* screen = handle ? handle->screen() : nullptr;
    // Nothing to lay out again if the window is still on the screen recorded at the last show or
    // change.
    if (screen == currentScreen) return;
    currentScreen = screen;
    reloadData();
}

}  // namespace hv::ui
