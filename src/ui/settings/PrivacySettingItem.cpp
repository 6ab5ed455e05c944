/*
 * Supplies the data and the look of a privacy switch row. The item's constructor turns a setting
 * type into a title and description; the cell's constructor builds the labels and grid once, and
 * configure copies an item's texts into them, so a cell can be given another item later.
 */
#include "ui/settings/PrivacySettingItem.h"

#include <QGridLayout>

#include "ui/controls/BackgroundColor.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

PrivacySettingItem::PrivacySettingItem(PrivacySettingType type, bool isOn, bool enabled,
                                       std::weak_ptr<TableButtonActionTarget> delegate,
                                       std::optional<TableColumnIdentifier> column)
    : type(type), enabled(enabled) {
    // These three are inherited, so they cannot go in the initialiser list; this-> tells them from
    // the parameters of the same name.
    this->isOn = isOn;
    this->delegate = std::move(delegate);
    this->column = column;
    // There is no default branch: a type without its own case leaves description empty.
    switch (type) {
        case PrivacySettingType::blockContent:
            title = L(QStringLiteral("ConnectionFeatures.PrivacySetting.Title.rodeDns"),
                      QStringLiteral("Block content"), QStringLiteral("Settings name"));
            description =
                L(QStringLiteral("ConnectionFeatures.PrivacySetting.description.rodeDns"),
                  QStringLiteral("Block DNS domains used for ads, trackers and malware. This feature will "
                                 "only work when paired with the WireGuard® protocol."),
                  QStringLiteral("Block content description"));
            break;
    }
}

FeatureItemTableCellView::FeatureItemTableCellView(QWidget* parent) : CheckboxTableCellView(parent) {
    titleTextField = new QLabel(this);
    QFont titleFont = titleTextField->font();
    titleFont.setBold(true);
    titleTextField->setFont(titleFont);
    descriptionTextField = new QLabel(this);
    descriptionTextField->setWordWrap(true);
    descriptionTextField->setForegroundRole(QPalette::PlaceholderText);
    separatorLine = new QWidget(this);
    separatorLine->setFixedHeight(1);
    // The base cell lays out the switch alone; this row puts the texts beside it.
    delete layout();
    // A widget holds a single layout, so this grid can only be installed after the old one is
    // deleted.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 6, 12, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(titleTextField, 0, 0);
    grid->addWidget(descriptionTextField, 1, 0);
    // The switch spans both text rows, which centres it against title and description together.
    if (button) grid->addWidget(button, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(separatorLine, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
}

void FeatureItemTableCellView::configure(TableItem& item) {
    CheckboxTableCellView::configure(item);
    // For an item of another class the cast yields null and the labels keep their former texts.
    if (auto* feature = dynamic_cast<PrivacySettingItem*>(&item)) {
        titleTextField->setText(feature->title);
        descriptionTextField->setText(feature->description);
    }
    setBackgroundColor(separatorLine, QColor::fromRgbF(67 / 255.f, 67 / 255.f, 81 / 255.f, 1));
}

void FeatureItemTableCellView::setSeparatorHeight(double height) {
    separatorLine->setFixedHeight(int(height));
    separatorLine->setVisible(height > 0);
}

}  // namespace hv::ui
