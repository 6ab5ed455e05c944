#pragma once

#include <QString>
#include <optional>

class QKeyEvent;
class QWidget;

namespace hv::ui {

// The Ctrl-key editing shortcuts the text controls handle themselves (Command on the original desktop):
// Ctrl+X/C/V/Z/A and Ctrl+Shift+Z. Any other modifier mix is not theirs.
namespace EditShortcuts {

// "cut:", "copy:", "paste:", "undo:", "selectAll:" or "redo:" for a key press that is one of the shortcuts.
std::optional<QString> actionFor(const QKeyEvent& event);
// Sends the action to the widget that has the keyboard focus; true when it could perform it.
bool send(const QString& action);

}  // namespace EditShortcuts
}  // namespace hv::ui
