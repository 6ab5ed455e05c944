/*
 * Turns Ctrl-key presses into named edit actions and carries them out on the focused text control.
 * The two steps share nothing but the action names, so a new shortcut needs its name in actionFor
 * and in both branches of send. A caller can ask what a key means without running it.
 */
#include "ui/controls/EditShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>

namespace hv::ui::EditShortcuts {

std::optional<QString> actionFor(const QKeyEvent& event) {
    // Qt sends ShortcutOverride ahead of the key press to ask whether the widget wants the key, so
    // both kinds get the same answer.
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return std::nullopt;
    // Other flags, such as the keypad's, are masked out so that they don't spoil the exact
    // comparisons below. Ctrl+Alt+V matches neither of them and gives nullopt.
    const auto modifiers =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers == Qt::ControlModifier) {
        switch (event.key()) {
            case Qt::Key_X:
                return QStringLiteral("cut:");
            case Qt::Key_C:
                return QStringLiteral("copy:");
            case Qt::Key_V:
                return QStringLiteral("paste:");
            case Qt::Key_Z:
                return QStringLiteral("undo:");
            case Qt::Key_A:
                return QStringLiteral("selectAll:");
            default:
                return std::nullopt;
        }
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_Z) {
        return QStringLiteral("redo:");
    }
    return std::nullopt;
}

bool send(const QString& action) {
    // Null when nothing has the focus; both casts then give null and the result is false.
    QWidget* target = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(target)) {
        if (action == "cut:")
            line->cut();
        else if (action == "copy:")
            line->copy();
        else if (action == "paste:")
            line->paste();
        else if (action == "undo:")
            line->undo();
        else if (action == "redo:")
            line->redo();
        else if (action == "selectAll:")
            line->selectAll();
        else
            return false;
        // True means the action was passed on, even if there was nothing to cut or undo.
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(target)) {
        if (action == "cut:")
            text->cut();
        else if (action == "copy:")
            text->copy();
        else if (action == "paste:")
            text->paste();
        else if (action == "undo:")
            text->undo();
        else if (action == "redo:")
            text->redo();
        else if (action == "selectAll:")
            text->selectAll();
        else
            return false;
        return true;
    }
    return false;
}

}  // namespace hv::ui::EditShortcuts
