#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace hv::ui {

class SwitchButton;

enum class TableColumnIdentifier { label, data };
QString rawValue(TableColumnIdentifier column);
std::optional<TableColumnIdentifier> tableColumnIdentifier(const QString& raw);

// A row of a settings table: which cell kind shows it and, optionally, the one column it appears in.
class TableItem {
  public:
    virtual ~TableItem() = default;
    virtual QString cellIdentifier() const = 0;
    QString title;
    std::optional<TableColumnIdentifier> column;
    // The cell view to make for a column ("DataColumnTextCell"), or none when the item belongs to another
    // column.
    std::optional<QString> viewIdentifier(const QString& columnIdentifier) const;
};

class TableItemTextField : public TableItem {
  public:
    QString cellIdentifier() const override { return QStringLiteral("TextCell"); }
};

class TableItemSection : public TableItemTextField {
  public:
    QString cellIdentifier() const override { return QStringLiteral("SectionCell"); }
};

// Receives the action of a row's switch.
class TableButtonActionTarget {
  public:
    virtual ~TableButtonActionTarget() = default;
    virtual void buttonAction(SwitchButton* sender) = 0;
};

class TableItemButton : public TableItem {
  public:
    QString cellIdentifier() const override { return QStringLiteral("ButtonCell"); }
    std::weak_ptr<TableButtonActionTarget> delegate;
};

class TableItemBool : public TableItemButton {
  public:
    QString cellIdentifier() const override { return QStringLiteral("CheckboxCell"); }
    bool isOn = false;
};

struct OutlineSection {
    QString name;
    std::vector<std::shared_ptr<TableItem>> items;
};

enum class PrivacySettingType : int { blockContent = 0 };

}  // namespace hv::ui
