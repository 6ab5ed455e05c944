/*
 * Rebuilds a combo box from a LocationMenu, one row per entry in the same order. It also writes
 * the translated title into the first entry's location when that is a LocationSmart, which is why
 * the menu is taken by non-const reference.
 */
#include "ui/locations/LocationMenuView.h"

#include <QSignalBlocker>
#include <QStandardItemModel>

#include "foundation/Locations.h"
#include "ui/controls/LocalizedText.h"
#include "ui/locations/LocationImages.h"

namespace hv::ui {
namespace {
QString textOf(const LocationMenuEntry& entry) {
    const auto title = QString::fromStdString(entry.title);
    // Without a key the title is shown as it stands, untranslated.
    if (entry.titleKey.empty()) return title;
    return L(QString::fromStdString(entry.titleKey), title, QString::fromStdString(entry.titleComment));
}
}  // namespace

// The menu must have at least one entry, as front() is read without a test.
void fillLocationMenu(QComboBox& box, LocationMenu& menu) {
    // Clearing and filling change the current index, which listeners would otherwise take for a
    // new choice.
    const QSignalBlocker blocker(&box);
    box.clear();
    // The best location goes by its name in the user's language.
    if (auto* best = dynamic_cast<LocationSmart*>(menu.entries.front().location.get()))
        best->name = textOf(menu.entries.front()).toStdString();
    auto* model = qobject_cast<QStandardItemModel*>(box.model());
    for (std::size_t i = 0; i < menu.entries.size(); ++i) {
        const auto& entry = menu.entries[i];
        if (entry.kind == LocationMenuEntry::Kind::separator) {
            box.insertSeparator(box.count());
            continue;
        }
        QIcon image;
        if (!entry.imageName.empty()) image = locationImage(QString::fromStdString(entry.imageName));
        box.addItem(image, textOf(entry));
        box.setItemData(box.count() - 1, static_cast<int>(i), locationMenuEntryRole);
        // QComboBox has no call to disable a single row, so the flags are set on its item model.
        if (!entry.enabled && model) model->item(box.count() - 1)->setFlags(Qt::NoItemFlags);
    }
    box.setCurrentIndex(menu.selectedIndex ? static_cast<int>(*menu.selectedIndex) : -1);
}

}  // namespace hv::ui
