/*
 * Reports to two installed hooks when a screen appears and when it goes, with the widget's address
 * as its identity.
 */
#include "ui/feedback/KeepOpenRequesterStub.h"

namespace hv::ui {
namespace {
KeepOpenRequesterStub::Hook& addHook() {
    // Built on first use, so setHooks() does not depend on the order of static initialisation.
    static KeepOpenRequesterStub::Hook hook;
    return hook;
}
KeepOpenRequesterStub::Hook& removeHook() {
    static KeepOpenRequesterStub::Hook hook;
    return hook;
}
}  // namespace

void KeepOpenRequesterStub::setHooks(Hook add, Hook remove) {
    addHook() = std::move(add);
    removeHook() = std::move(remove);
}

void KeepOpenRequesterStub::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (addHook()) addHook()(this);
}

void KeepOpenRequesterStub::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (removeHook()) removeHook()(this);
}

}  // namespace hv::ui
