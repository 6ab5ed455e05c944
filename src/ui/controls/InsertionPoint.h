#pragma once

#include <QColor>
#include <QLineEdit>

namespace hv::ui {

// Gives a field an insertion point of its own colour. A QLineEdit draws its caret in the text colour, so the
// field's own caret is made zero wide and this one is drawn over it, blinking at the desktop's rate (solid
// when the rate is 0). Calling it again changes the colour.
void setInsertionPointColor(QLineEdit& field, const QColor& color);
// The colour given to the field, invalid when none was.
QColor insertionPointColor(const QLineEdit& field);

}  // namespace hv::ui
