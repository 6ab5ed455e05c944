/*
 * Works as an event filter that writes a verbose log line on Enter and Leave.
 */
#include "ui/controls/MouseoverImageButtonCell.h"

#include <QEvent>

#include "log/Log.h"

namespace hv::ui {

bool MouseoverImageButtonCell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) HV_LOG_VERBOSE("mouseEntered(with:)");
    if (event->type() == QEvent::Leave) HV_LOG_VERBOSE("mouseExited(with:)");
    // The base filter returns false, so the button still receives the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace hv::ui
