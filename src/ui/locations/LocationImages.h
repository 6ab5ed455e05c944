#pragma once

#include <QIcon>
#include <QString>

namespace hv::ui {

// The image of a location by name: our own artwork, or a country's flag by its code. "<name>_menu" falls
// back to "<name>" (flags have no menu variant of their own).
QIcon locationImage(const QString& name);

}  // namespace hv::ui
