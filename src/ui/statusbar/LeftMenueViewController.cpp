/*
 * Builds a two-level tree from a table of sections and reports what the user does in it along two
 * separate paths. A press on an entry changes the tree's selection, which calls the delegate's
 * didChangeContext(); the release that follows goes through the event filter to the recordClick
 * hook. Rows are matched by the identifier stored in them, not by their text. Selecting from code
 * takes the selection path too, so the delegate hears of it, but no click is recorded. The
 * delegate must be set before the widget appears, or it misses the initial selection.
 */
#include "ui/statusbar/LeftMenueViewController.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "log/Log.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TableCells.h"
#include "ui/main/MainSmallViews.h"

namespace hv::ui {
namespace {

// Entry rows store their identifier under this role and headers store nothing there, which is how
// identifierAt() tells them apart.
constexpr int identifierRole = Qt::UserRole + 1;

}  // namespace

LeftMenueViewController::LeftMenueViewController(Hooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      background_(new LeftSideBackgroundView(this)),
      outlineView_(new OutlineViewNoDisclosureIcon(this)),
      model_(new QStandardItemModel(this)),
      referFriend_(new QPushButton(this)) {
    setObjectName(QStringLiteral("LeftMenue"));
    // Made first, so it stays under the menu.
    background_->lower();
    // Asked once, here: a later change in the hook's answer doesn't bring the button back.
    if (!hooks_.shouldHideReferAFriend || hooks_.shouldHideReferAFriend()) referFriend_->hide();

    using I = ContextItemIdentifier;
    // Rows appear in this order. No entry has cityList or referFriend, so selectItem() leaves the
    // selection alone for those.
    outlineSections_ = {
        {L("AdvancedLeftViewControllerOutlineSelectServer", "Select server"),
         {{L("AdvancedLeftViewControllerServerFavourites", "Favorites"), "ic_favorite", I::favorites},
          {L("AdvancedLeftViewControllerServerAll", "All servers"), "ic_earth", I::countryList},
          {L("General.DedicatedIP", "Dedicated IP"), "ic_dedicatedip", I::dedictatedIPs},
          {L("AdvancedLeftViewControllerServerForDownload", "For downloading"), "ic_cloud_download",
           I::downloading},
          {L("AdvancedLeftViewControllerServerForStreaming", "For streaming"), "ic_streaming",
           I::streaming}}},
        {L("AdvancedLeftViewControllerCount", "Advanced features"),
         {{L("AdvancedLeftViewControllerShowPrivacySettings", "Privacy settings"), "ic_shield",
           I::privacySettings},
          {L("AdvancedLeftViewControllerShowSmartRules", "Smart rules"), "ic_features", I::smartRules}}},
    };

    QFont headerFont = font();
    headerFont.setBold(true);
    for (const auto& section : outlineSections_) {
        auto* header = new QStandardItem(capitalizedTitle(section.name));
        // Enabled but not selectable: the header isn't greyed out, yet eventFilter() turns presses
        // on it away.
        header->setFlags(Qt::ItemIsEnabled);
        header->setForeground(Colors::secondaryText());
        header->setFont(headerFont);
        header->setData(QStringLiteral("HeaderCell"), Qt::AccessibleDescriptionRole);
        for (const auto& entry : section.items) {
            auto* row = new QStandardItem(entry.name);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            row->setForeground(QColor(Qt::white));
            if (!entry.iconName.isEmpty()) row->setIcon(Images::named(entry.iconName));
            row->setData(static_cast<int>(entry.identifier), identifierRole);
            row->setData(QStringLiteral("DataCell"), Qt::AccessibleDescriptionRole);
            header->appendRow(row);
        }
        model_->appendRow(header);
    }

    // The view owns neither the model nor the item delegate; their Qt parents delete them.
    // setModel() also gives the view a new selection model, so the connection to selectionChanged
    // has to come after it.
    outlineView_->setModel(model_);
    outlineView_->header()->hide();
    outlineView_->setItemDelegate(new TableRowViewHighlight(outlineView_));
    outlineView_->setSelectionMode(QAbstractItemView::SingleSelection);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView_->setFocusPolicy(Qt::NoFocus);
    outlineView_->setFrameShape(QFrame::NoFrame);
    outlineView_->setIconSize(QSize(16, 16));
    outlineView_->setStyleSheet(
        QStringLiteral("QTreeView { background: transparent; }"
                       "QTreeView::item { height: 30px; padding-left: 6px; }"));
    // An item view's mouse events arrive at its viewport, so a filter on the view itself would
    // miss them.
    outlineView_->viewport()->installEventFilter(this);
    connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    connect(referFriend_, &QPushButton::clicked, this, [this] { referFriendButtonAction(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 36, 8, 12);
    layout->addWidget(outlineView_, 1);
    layout->addWidget(referFriend_);
    outlineView_->expandAll();
}

// Raises the first character of each word and leaves the rest as it is: "select VPN server"
// becomes "Select VPN Server". Repeated spaces are kept, and an empty title stays empty.
QString LeftMenueViewController::capitalizedTitle(const QString& title) {
    QString result = title;
    bool wordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// The background isn't in the layout, so it is stretched by hand over the whole widget, margins
// included.
void LeftMenueViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    background_->setGeometry(rect());
}

void LeftMenueViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the window's split view has wired itself (it sees its own show after ours).
    QTimer::singleShot(0, this, [this] { viewDidAppear(); });
}

// Runs from the event loop after each show. initialSelection isn't cleared here, so a later show
// selects that entry again, over what the user has chosen since.
void LeftMenueViewController::viewDidAppear() {
    referFriend_->setText(L("AdvancedLeftViewControllerReferFriend", "Refer a friend"));
    outlineView_->expandAll();
    if (initialSelection) selectItem(*initialSelection);
}

// Empty for a header, whose missing role data fails toInt(), and for an invalid index, such as
// indexAt() gives below the last row.
std::optional<ContextItemIdentifier> LeftMenueViewController::identifierAt(const QModelIndex& index) const {
    const QVariant value = index.data(identifierRole);
    bool isNumber = false;
    const int raw = value.toInt(&isNumber);
    if (!index.isValid() || !isNumber) return std::nullopt;
    return contextItemIdentifier(raw);
}

void LeftMenueViewController::selectItem(ContextItemIdentifier item) {
    HV_LOG_VERBOSE("selectItem");
    for (int s = 0; s < model_->rowCount(); ++s) {
        const QModelIndex section = model_->index(s, 0);
        for (int r = 0; r < model_->rowCount(section); ++r) {
            const QModelIndex row = model_->index(r, 0, section);
            if (identifierAt(row) != item) continue;
            // ClearAndSelect emits selectionChanged before it returns, so the delegate is called
            // before the next line; an entry that is already selected emits nothing. NoUpdate then
            // moves the current index without touching the selection again.
            outlineView_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
            outlineView_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
            return;
        }
    }
}

std::optional<ContextItemIdentifier> LeftMenueViewController::selectedItem() const {
    const auto rows = outlineView_->selectionModel()->selectedIndexes();
    if (rows.isEmpty()) return std::nullopt;
    return identifierAt(rows.first());
}

void LeftMenueViewController::outlineViewSelectionDidChange() {
    HV_LOG_VERBOSE("outlineViewSelectionDidChange");
    const auto item = selectedItem();
    // A selection that became empty is not passed on to the delegate.
    if (!item) return;
    HV_LOG_DEBUG("selection change notification");
    if (contextSelectionDelegate) contextSelectionDelegate->didChangeContext(*item);
}

// cityList, referFriend and an empty value share the general advancedContextItem. The
// refer-a-friend button doesn't come through here; it records its own source.
analytics::ObjectClickedSource LeftMenueViewController::clickedObject(
    std::optional<ContextItemIdentifier> row) {
    using analytics::ObjectClickedSource;
    if (!row) return ObjectClickedSource::advancedContextItem;
    switch (*row) {
        case ContextItemIdentifier::favorites:
            return ObjectClickedSource::contextItemFavorites;
        case ContextItemIdentifier::countryList:
            return ObjectClickedSource::contextItemAllServers;
        case ContextItemIdentifier::cityList:
            return ObjectClickedSource::advancedContextItem;
        case ContextItemIdentifier::downloading:
            return ObjectClickedSource::contextItemDownloading;
        case ContextItemIdentifier::streaming:
            return ObjectClickedSource::contextItemStreaming;
        case ContextItemIdentifier::dedictatedIPs:
            return ObjectClickedSource::dedicatedIPServers;
        case ContextItemIdentifier::privacySettings:
            return ObjectClickedSource::contextItemConnectionFeatures;
        case ContextItemIdentifier::smartRules:
            return ObjectClickedSource::contextItemSmartRules;
        case ContextItemIdentifier::referFriend:
            break;
    }
    return ObjectClickedSource::advancedContextItem;
}

void LeftMenueViewController::itemClickedAction(const QModelIndex& index) {
    HV_LOG_VERBOSE("itemClickedAction");
    if (hooks_.recordClick) hooks_.recordClick(clickedObject(identifierAt(index)));
}

void LeftMenueViewController::referFriendButtonAction() {
    HV_LOG_VERBOSE("referFriendButtonAction");
    if (hooks_.recordClick) hooks_.recordClick(analytics::ObjectClickedSource::contextItemReferFriend);
    if (hooks_.openReferFriend) hooks_.openReferFriend();
}

bool LeftMenueViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == outlineView_->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Only entries can be selected: a press on a section header or below the rows keeps the selection.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = outlineView_->indexAt(mouse->position().toPoint());
        // Returning true keeps the press from the tree. An invalid index has no flags, so empty
        // space is covered too.
        if (!(index.flags() & Qt::ItemIsSelectable)) return true;
    }
    // The release is only watched and still reaches the tree. What counts is the row under the
    // pointer at release: press on "Favorites", let go on "For streaming", and
    // contextItemStreaming is recorded. A header or empty space gives advancedContextItem.
    if (watched == outlineView_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            itemClickedAction(outlineView_->indexAt(mouse->position().toPoint()));
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace hv::ui
