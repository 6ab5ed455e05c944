#include "ui/controls/TableItem.h"

namespace hv::ui {

QString rawValue(TableColumnIdentifier column) {
    return column == TableColumnIdentifier::label ? QStringLiteral("LabelColumn")
                                                  : QStringLiteral("DataColumn");
}

std::optional<TableColumnIdentifier> tableColumnIdentifier(const QString& raw) {
    if (raw == "LabelColumn") return TableColumnIdentifier::label;
    if (raw == "DataColumn") return TableColumnIdentifier::data;
    return std::nullopt;
}

std::optional<QString> TableItem::viewIdentifier(const QString& columnIdentifier) const {
    if (column && rawValue(*column) != columnIdentifier) return std::nullopt;
    return columnIdentifier + cellIdentifier();
}

}  // namespace hv::ui
