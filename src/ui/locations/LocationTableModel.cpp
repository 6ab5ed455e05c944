/*
 * Serves a flat list of headers and locations to a table view and paints the two-line title cell.
 * setItems swaps the whole list inside a model reset; from then on the view pulls what it needs
 * through rowCount, data and flags, which read the list by row. Star and chevron are worked out at
 * each request rather than stored. The title cell hands out its two lines under separate roles,
 * and the delegate reads them back through the index to draw each in its own colour.
 */
#include "ui/locations/LocationTableModel.h"

#include <QApplication>
#include <QColor>
#include <QPainter>

#include "foundation/Favorites.h"
#include "foundation/Locations.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"
#include "ui/controls/StatusBadges.h"
#include "ui/locations/LocationImages.h"

namespace hv::ui {
namespace {
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A translated header: the category's localized name in upper case.
QString headerTitle(const LocationTableItem& item) {
    // An item without a section brings its own title, shown as it stands; translation and upper
    // case are for sections alone.
    if (!item.section) return qs(item.title);
    const auto name = localizedName(*item.section);
    // Upper case is applied after the lookup, so it changes the text on screen and not the key
    // that is looked up.
    return L(QString::fromUtf8(name.key), QString::fromUtf8(name.englishDefault)).toUpper();
}
}  // namespace

// The handler is kept by reference and asked whenever a star is drawn, so it must outlive the
// model.
LocationTableModel::LocationTableModel(const FavoritesHandler& favorites, QObject* parent)
    : QAbstractTableModel(parent), favorites_(favorites) {}

// The new list may differ in length and order, so the views are made to drop their indexes and
// selection. The icon cache is left alone and serves the new rows too.
void LocationTableModel::setItems(LocationTableItems items) {
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

// No change signal is sent: a view sees the new rule when it next asks for the cell.
void LocationTableModel::setShowsDetail(std::function<bool(const LocationTableItem&)> showsDetail) {
    showsDetail_ = std::move(showsDetail);
}

// Takes any row number, -1 included. Without a rule no row has a chevron. The rule runs at every
// call, painting included, so it should be cheap.
bool LocationTableModel::showsDetail(int row) const {
    if (row < 0 || row >= rowCount() || !showsDetail_) return false;
    return showsDetail_(items_[static_cast<std::size_t>(row)]);
}

// Filled on first use from const calls such as data(), hence the mutable cache. The reference
// points into the hash and a later insertion may move the icon, so copy it, as data() does by
// returning a QVariant, rather than keep it.
const QIcon& LocationTableModel::image(const QString& name) const {
    auto found = images_.find(name);
    if (found == images_.end()) found = images_.insert(name, locationImage(name));
    return *found;
}

// Ordinary locations pass; a dedicated IP is recognised by its dynamic type and passes only with
// the status valid. flags() relies on this.
bool LocationTableModel::isSelectable(const LocationTableItem& item) {
    if (item.isHeader()) return false;
    if (const auto* dip = dynamic_cast<const LocationDedicatedIP*>(item.location.get()))
        return dip->dedicatedIP->status() == api::DedicatedIP::Status::valid;
    return true;
}

// The chevron and any number outside the columns give an empty string, never null, so the result
// can be made into a string unchecked.
const char* LocationTableModel::sortKey(int column) {
    switch (column) {
        case title:
            return "title";
        case load:
            return "load";
        case favorite:
            return "favorites";
        default:
            return "";
    }
}

// A valid parent means a cell is asked for its children. A table has none, and answering with the
// list's size would nest the list inside each cell.
int LocationTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int LocationTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

// A valid index has no negative row, so only the upper bound is checked. An unanswered role
// returns an invalid QVariant, which leaves the choice to the view's defaults.
QVariant LocationTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    // Answered before the header and column tests, so every cell of a row carries the description.
    if (role == Qt::AccessibleDescriptionRole)
        return QString::fromLatin1(item.isHeader() ? headerViewIdentifier : selectionViewIdentifier);
    if (item.isHeader()) {
        // A header keeps its text and image in the title column; its other cells stay empty.
        if (index.column() != title) return {};
        if (role == Qt::DisplayRole) return headerTitle(item);
        if (role == Qt::DecorationRole) return image(qs(item.image));
        if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
        return {};
    }
    // From here on the row is no header, and its location is dereferenced unchecked: whoever
    // builds the list must give every such item a location.
    const auto& location = *item.location;
    switch (index.column()) {
        case title:
            if (role == titleRole) return qs(location.title());
            if (role == subtitleRole || role == Qt::DisplayRole) {
                // A missing service and an empty one are treated alike: no second line.
                const auto service = location.serviceName();
                const QString subtitle = !service || service->empty()
                                             ? QString()
                                             : L(QStringLiteral("FavouriteSmartLocationTitleCellViewService"),
                                                 QStringLiteral("Optimized for %@"))
                                                   .replace(QStringLiteral("%@"), qs(*service));
                if (role == subtitleRole) return subtitle;
                // Both lines are joined for the display text, so "Tokyo" with the service "Video"
                // gives "Tokyo" and "Optimized for Video" with a line break between. The delegate
                // overrides only painting, so its inherited size hint measures this text and makes
                // room for two lines.
                return subtitle.isEmpty() ? qs(location.title()) : qs(location.title()) + "\n" + subtitle;
            }
            if (role == Qt::DecorationRole) return image(qs(location.iconName()));
            // Other locations give no colour, so the text follows the palette and can change with
            // the selection.
            if (role == Qt::ForegroundRole && location.isFull()) return QColor(136, 136, 152);
            return {};
        case load:
            // The values go by position: full, streaming, dedicated IP, load. Swapping two of the
            // flags would still compile.
            if (role == Qt::DisplayRole)
                return LocationLoadView::text({location.isFull(),
                                               location.group() == api::LocationGroup::streaming,
                                               location.kind() == LocationProtocol::Kind::dedicatedIP,
                                               static_cast<int>(location.load())});
            if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
            return {};
        case favorite:
            if (role == Qt::DecorationRole)
                return image(location.isFavorite(favorites_) ? QStringLiteral("ic_favorite_filled_yellow")
                                                             : QStringLiteral("ic_favorite_mac_big"));
            return {};
        case detail:
            if (role == Qt::DecorationRole && showsDetail(index.row()))
                return image(QStringLiteral("ic_chevron_right"));
            return {};
        default:
            return {};
    }
}

QVariant LocationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const QString comment = QStringLiteral("Table column name");
    switch (section) {
        case title:
            return L(QStringLiteral("LocationListViewControllerTitle"), QStringLiteral("Title"), comment);
        case load:
            return L(QStringLiteral("LocationListViewControllerLoad"), QStringLiteral("Load"), comment);
        default:
            return QString();
    }
}

Qt::ItemFlags LocationTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    // A row that cannot be selected stays enabled, or the style would draw it greyed out.
    if (!isSelectable(item)) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

const QColor& LocationTitleDelegate::subtitleColor() {
    return HalvaneColor::silver();
}

// Cells without a service line take the stock painting. For the others the style paints an item
// with its text removed, and the two lines are drawn on top.
void LocationTitleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const QString subtitle = index.data(LocationTableModel::subtitleRole).toString();
    if (subtitle.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem cell(option);
    // Fills the option's text, icon and palette from the model, so the text can be cleared only
    // after it.
    initStyleOption(&cell, index);
    // The style draws the background, the selection and the flag; the two lines are drawn here.
    cell.text.clear();
    const QWidget* widget = cell.widget;
    // An option may come without a widget; the application's style then stands in.
    const QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    const QRect text =
        style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).adjusted(3, 0, -3, 0);
    const bool selected = cell.state.testFlag(QStyle::State_Selected);
    // Present only for a full location, whose grey therefore also wins over the highlighted text
    // colour of a selected row.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QColor titleColor = foreground.canConvert<QColor>()
                                  ? foreground.value<QColor>()
                                  : cell.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const int line = cell.fontMetrics.height();
    // The title ends where the subtitle begins. A text area from 0 with height 40 has its centre
    // at 19, so middle is 20; with lines of 16 the title covers 4 to 19 and the subtitle 20 to 35.
    const int middle = text.center().y() + 1;
    // The view uses the same painter for the cells that follow, so font and pen must be put back.
    painter->save();
    painter->setFont(cell.font);
    painter->setPen(titleColor);
    painter->drawText(QRect(text.left(), middle - line, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                      cell.fontMetrics.elidedText(index.data(LocationTableModel::titleRole).toString(),
                                                  Qt::ElideRight, text.width()));
    painter->setPen(subtitleColor());
    painter->drawText(QRect(text.left(), middle, text.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                      cell.fontMetrics.elidedText(subtitle, Qt::ElideRight, text.width()));
    painter->restore();
}

}  // namespace hv::ui
