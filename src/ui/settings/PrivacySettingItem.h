#pragma once

#include <QLabel>
#include <QPointer>
#include <memory>

#include "ui/controls/TableCells.h"
#include "ui/controls/TableItem.h"

namespace hv::ui {

// A row of the connection-features page: one privacy feature with its description and whether its switch can
// be used.
class PrivacySettingItem : public TableItemBool {
  public:
    PrivacySettingItem(PrivacySettingType type, bool isOn, bool enabled,
                       std::weak_ptr<TableButtonActionTarget> delegate,
                       std::optional<TableColumnIdentifier> column);
    QString cellIdentifier() const override { return QStringLiteral("PrivacySettingCell"); }

    const PrivacySettingType type;
    QString description;
    bool enabled;
};

// The row view of a feature: title, description, switch and a separator line under the row.
class FeatureItemTableCellView : public CheckboxTableCellView, public SeparatorCell {
    Q_OBJECT
  public:
    explicit FeatureItemTableCellView(QWidget* parent = nullptr);

    QLabel* titleTextField;
    QLabel* descriptionTextField;
    QWidget* separatorLine;

    void configure(TableItem& item) override;
    void setSeparatorHeight(double height) override;
};

}  // namespace hv::ui
