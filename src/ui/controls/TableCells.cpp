#include "ui/controls/TableCells.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>

#include "ui/controls/Palette.h"

namespace hv::ui {

TextFieldTableCellView::TextFieldTableCellView(QWidget* parent)
    : QWidget(parent), textField(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(textField);
}

void TextFieldTableCellView::configure(TableItem& item) {
    if (auto* text = dynamic_cast<TableItemTextField*>(&item)) textField->setText(text->title);
}

ButtonTableCellView::ButtonTableCellView(QWidget* parent) : QWidget(parent), button(new SwitchButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button->setFixedSize(button->size());
    row->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void ButtonTableCellView::performClick() {
    if (button) emit button->clicked();
}

void ButtonTableCellView::configure(TableItem& item) {
    auto* buttonItem = dynamic_cast<TableItemButton*>(&item);
    if (!buttonItem || !button) return;
    auto target = buttonItem->delegate.lock();
    if (!target) return;
    QObject::disconnect(action_);
    std::weak_ptr<TableButtonActionTarget> weak = target;
    SwitchButton* sender = button;
    action_ = connect(button, &SwitchButton::clicked, this, [weak, sender] {
        if (auto t = weak.lock()) t->buttonAction(sender);
    });
}

void CheckboxTableCellView::configure(TableItem& item) {
    ButtonTableCellView::configure(item);
    auto* boolItem = dynamic_cast<TableItemBool*>(&item);
    if (!boolItem || !button) return;
    // A reused cell jumps to the item's value without the knob animation.
    button->isAnimated = false;
    button->state = boolItem->isOn ? 1 : 0;
    button->updateState();
    button->isAnimated = true;
}

GenericPopoverButton::GenericPopoverButton(QWidget* parent)
    : QWidget(parent), popoverButton(new QComboBox(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(popoverButton);
}

void CustomTableViewController::registerCell(const QString& viewIdentifier, CellFactory factory) {
    factories_[viewIdentifier] = std::move(factory);
}

double CustomTableViewController::heightOfRow(int row) const {
    return dynamic_cast<TableItemSection*>(items.at(row).get()) ? 47 : 22;
}

double CustomTableViewController::separatorHeight(int row, int count, std::optional<double> backingScale) {
    if (row + 1 == count) return 0;
    if (backingScale && *backingScale == 1) return row % 2 == 0 ? 1 : 2;
    return 1;
}

QWidget* CustomTableViewController::viewFor(const QString& columnIdentifier, int row,
                                            std::optional<double> backingScale) const {
    if (row < 0 || row >= numberOfRows() || columnIdentifier.isEmpty()) return nullptr;
    TableItem& item = *items[row];
    const auto identifier = item.viewIdentifier(columnIdentifier);
    if (!identifier) return nullptr;
    auto factory = factories_.find(*identifier);
    if (factory == factories_.end()) return nullptr;
    QWidget* view = factory->second();
    auto* cell = dynamic_cast<TableItemCell*>(view);
    if (!cell) {
        delete view;
        return nullptr;
    }
    cell->configure(item);
    if (auto* separated = dynamic_cast<SeparatorCell*>(view)) {
        separated->setSeparatorHeight(separatorHeight(row, numberOfRows(), backingScale));
    }
    return view;
}

void CustomTableViewController::populate(QTableWidget& table) const {
    table.setRowCount(numberOfRows());
    std::optional<double> scale;
    if (table.window() && table.window()->windowHandle()) scale = table.devicePixelRatioF();
    for (int row = 0; row < numberOfRows(); ++row) {
        table.setRowHeight(row, int(heightOfRow(row)));
        for (int column = 0; column < table.columnCount(); ++column) {
            const QTableWidgetItem* header = table.horizontalHeaderItem(column);
            const QString identifier = header ? header->data(Qt::UserRole).toString() : QString();
            table.setCellWidget(row, column, viewFor(identifier, row, scale));
        }
    }
}

void TableRowViewHighlight::drawSelection(QPainter& painter, const QRectF& rowBounds) {
    QColor fill(67, 67, 81);
    fill.setAlphaF(0.5f);
    QPainterPath box;
    box.addRoundedRect(rowBounds.adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(box, fill);
    painter.strokePath(box, QPen(fill, 1));
    painter.restore();
}

void TableRowViewHighlight::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QStyleOptionViewItem plain = option;
    const bool selected = option.state & QStyle::State_Selected;
    plain.state &= ~QStyle::State_Selected;
    if (selected) drawSelection(*painter, option.rect);
    QStyledItemDelegate::paint(painter, plain, index);
}

OutlineViewNoDisclosureIcon::OutlineViewNoDisclosureIcon(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    // No step per level: every row's cell starts at cellStart, whatever its depth.
    setIndentation(0);
    setItemsExpandable(false);
    header()->setStretchLastSection(false);
}

void OutlineViewNoDisclosureIcon::updateGeometries() {
    QTreeView::updateGeometries();
    // The column is drawn cellStart in (drawRow) and ends at the view's right edge.
    const int width = std::max(0, viewport()->width() - cellStart);
    if (header()->count() > 0 && header()->sectionSize(0) != width) header()->resizeSection(0, width);
}

QRect OutlineViewNoDisclosureIcon::visualRect(const QModelIndex& index) const {
    QRect rect = QTreeView::visualRect(index);
    if (rect.isValid() && index.column() == 0) rect.translate(cellStart, 0);
    return rect;
}

QModelIndex OutlineViewNoDisclosureIcon::indexAt(const QPoint& point) const {
    return QTreeView::indexAt(QPoint(std::max(0, point.x() - cellStart), point.y()));
}

void OutlineViewNoDisclosureIcon::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    painter->save();
    painter->translate(cellStart, 0);
    QTreeView::drawRow(painter, option, index);
    painter->restore();
}

}  // namespace hv::ui
