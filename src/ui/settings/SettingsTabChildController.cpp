/*
 * Raises the settings window when a page is shown and lowers it again after a delay. The frame is
 * found through window(), so a page shown in another kind of window changes no level.
 */
#include "ui/settings/SettingsTabChildController.h"

#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/statusbar/SettingsWindowController.h"

namespace hv::ui {

SettingsTabChildController* SettingsTabChildController::holding(QWidget* page, QWidget* parent) {
    auto* holder = new SettingsTabChildController(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setParent(holder);
    layout->addWidget(page);
    return holder;
}

void SettingsTabChildController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show that comes from the window system, such as a return from the minimised state, does
    // not raise the window.
    if (event->spontaneous()) return;
    auto* frame = qobject_cast<SettingsWindowController*>(window());
    if (!frame) return;
    frame->setLevel(SettingsWindowController::floatingLevel);
    // The window, not the page, is watched: a window gone by then is left alone.
    QTimer::singleShot(levelResetMilliseconds, frame, [frame = QPointer<SettingsWindowController>(frame)] {
        if (frame) frame->setLevel(SettingsWindowController::normalLevel);
    });
}

}  // namespace hv::ui
