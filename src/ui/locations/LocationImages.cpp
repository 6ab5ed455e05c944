/*
 * Finds a location's icon by name, with a second lookup for names ending in "_menu".
 */
#include "ui/locations/LocationImages.h"

#include "ui/controls/Images.h"

namespace hv::ui {

QIcon locationImage(const QString& name) {
    auto image = Images::named(name);
    // The 5 is the length of "_menu", so "us_menu" is tried again as "us".
    if (image.isNull() && name.endsWith(QStringLiteral("_menu"))) image = Images::named(name.chopped(5));
    return image;
}

}  // namespace hv::ui
