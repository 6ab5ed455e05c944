#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTreeView>
#include <functional>
#include <map>

#include "ui/controls/SwitchButton.h"
#include "ui/controls/TableItem.h"

namespace hv::ui {

// A cell view that shows a table item.
class TableItemCell {
  public:
    virtual ~TableItemCell() = default;
    virtual void configure(TableItem& item) = 0;
};

// A cell with a separator whose height the table sets per row (the settings' feature rows).
class SeparatorCell {
  public:
    virtual ~SeparatorCell() = default;
    virtual void setSeparatorHeight(double height) = 0;
};

class TextFieldTableCellView : public QWidget, public TableItemCell {
    Q_OBJECT
  public:
    explicit TextFieldTableCellView(QWidget* parent = nullptr);
    QLabel* textField;
    void configure(TableItem& item) override;
};

class ButtonTableCellView : public QWidget, public TableItemCell {
    Q_OBJECT
  public:
    explicit ButtonTableCellView(QWidget* parent = nullptr);
    QPointer<SwitchButton> button;
    void performClick();
    void configure(TableItem& item) override;

  private:
    QMetaObject::Connection action_;
};

class CheckboxTableCellView : public ButtonTableCellView {
    Q_OBJECT
  public:
    using ButtonTableCellView::ButtonTableCellView;
    void configure(TableItem& item) override;
};

class GenericTableCellView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    QPointer<QLabel> subtitleTextField;
    QPointer<QLabel> centerTextField;
    QPointer<QPushButton> button;
    QPointer<QWidget> view;
};

class GenericPopoverButton : public QWidget {
    Q_OBJECT
  public:
    explicit GenericPopoverButton(QWidget* parent = nullptr);
    QComboBox* popoverButton;
};

// Turns a list of items into cell views: one row per item, sections 47 points high and other rows 22, each
// cell made from the identifier its item gives for the column.
class CustomTableViewController {
  public:
    using CellFactory = std::function<QWidget*()>;
    std::vector<std::shared_ptr<TableItem>> items;

    void registerCell(const QString& viewIdentifier, CellFactory factory);
    int numberOfRows() const { return int(items.size()); }
    double heightOfRow(int row) const;
    // The configured cell for a column and row, or null (column of another item, unknown identifier, a view
    // that is not a table item cell). `backingScale` is the window's screen scale, none without a window.
    QWidget* viewFor(const QString& columnIdentifier, int row, std::optional<double> backingScale = 1) const;
    // Fills a table widget whose column headers carry the column identifiers.
    void populate(QTableWidget& table) const;

    // Separator under a feature row: none for the last row; on a 1x screen 1 and 2 alternating, else 1.
    static double separatorHeight(int row, int count, std::optional<double> backingScale);

  private:
    std::map<QString, CellFactory> factories_;
};

// Draws a row's selection as a rounded translucent box, never in the emphasized accent look.
class TableRowViewHighlight : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static void drawSelection(QPainter& painter, const QRectF& rowBounds);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// An outline of one column without disclosure triangles or indentation: the cell of every row, top-level ones
// included, starts 8 points in and reaches the view's right edge. A press anywhere on a row hits it.
class OutlineViewNoDisclosureIcon : public QTreeView {
    Q_OBJECT
  public:
    static constexpr int cellStart = 8;

    explicit OutlineViewNoDisclosureIcon(QWidget* parent = nullptr);
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;

  protected:
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void updateGeometries() override;
};

// A screen built in code: the view is a plain widget and setup() fills it.
class BaseViewController : public QWidget {
    Q_OBJECT
  public:
    explicit BaseViewController(QWidget* parent = nullptr) : QWidget(parent) {}
    void loadView() { setup(); }

  protected:
    virtual void setup() {}
};

}  // namespace hv::ui
