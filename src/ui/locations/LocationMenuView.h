#pragma once

#include <QComboBox>

#include "foundation/LocationMenu.h"

namespace hv::ui {

// The row data role that holds a row's index in the menu's entries.
inline constexpr int locationMenuEntryRole = Qt::UserRole + 1;

// Fills a pop-up with a location menu: one row per entry (separators included, so row and entry indices
// agree), texts in the user's language, disabled headers, and the menu's chosen entry selected.
void fillLocationMenu(QComboBox& box, LocationMenu& menu);

}  // namespace hv::ui
