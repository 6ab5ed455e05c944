/*
 * Passes a widget's address to one of two process-wide hooks as it is shown or hidden, after the
 * base class has handled the event.
 */
#include "ui/controls/KeepOpenRequesterViewController.h"

namespace hv::ui {
namespace {
KeepOpenRequesterViewController::Hook& addHook() {
    static KeepOpenRequesterViewController::Hook hook;
    return hook;
}
KeepOpenRequesterViewController::Hook& removeHook() {
    static KeepOpenRequesterViewController::Hook hook;
    return hook;
}
}  // namespace

void KeepOpenRequesterViewController::setHooks(Hook add, Hook remove) {
    addHook() = std::move(add);
    removeHook() = std::move(remove);
}

void KeepOpenRequesterViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Calling an empty std::function throws, so this test lets screens be shown before setHooks()
    // has run.
    if (addHook()) addHook()(this);
}

void KeepOpenRequesterViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (removeHook()) removeHook()(this);
}

}  // namespace hv::ui
