#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>
#include <functional>

#include "foundation/LocationTableItem.h"

namespace hv {
class FavoritesHandler;
}

namespace hv::ui {

// The rows of a location list as a table: the location (flag, title and the service it is optimised for),
// its load, the favourite star and, where the list offers it, the chevron to a country's cities. Section
// headers span the row and cannot be selected, nor can a dedicated IP that is not valid.
class LocationTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column : int { title = 0, load = 1, favorite = 2, detail = 3, columnCount_ = 4 };
    // Of the title cell: the location's title, and the line under it ("Optimized for ..."; empty without a
    // service). The display text holds both lines.
    enum Role : int { titleRole = Qt::UserRole + 1, subtitleRole };
    // Told to assistive tools as the cells' description.
    static constexpr const char* selectionViewIdentifier = "Accessibility.LocationList.selectionView";
    static constexpr const char* headerViewIdentifier = "Accessibility.LocationList.headerView";

    explicit LocationTableModel(const FavoritesHandler& favorites, QObject* parent = nullptr);

    void setItems(LocationTableItems items);
    const LocationTableItems& items() const { return items_; }
    // Whether a row shows the chevron (the country list sets it).
    void setShowsDetail(std::function<bool(const LocationTableItem&)> showsDetail);
    bool showsDetail(int row) const;
    static bool isSelectable(const LocationTableItem& item);
    // The sort key of a column: "title", "load", "favorites"; empty for the chevron.
    static const char* sortKey(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    // One icon per name for the model's life: a new icon per row would parse and render its SVG at every
    // paint, where a kept one paints from its pixmap cache.
    const QIcon& image(const QString& name) const;

    const FavoritesHandler& favorites_;
    LocationTableItems items_;
    std::function<bool(const LocationTableItem&)> showsDetail_;
    mutable QHash<QString, QIcon> images_;
};

// The title cell of a location with a service: the title on the first line in the row's text colour (grey
// when the location is full), the "Optimized for ..." line under it always in its own colour.
class LocationTitleDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static const QColor& subtitleColor();
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace hv::ui
