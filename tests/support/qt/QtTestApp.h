#pragma once

#include <QApplication>
#include <functional>

namespace hv::test {

// The one QApplication of a test process, made on first use. Without a display the offscreen platform is
// used; fonts are fixed to DejaVu Sans so pixel checks do not depend on the desktop's font settings.
QApplication& qtApp();

// Runs the Qt event loop until `done` returns true or `timeoutMs` of real time has passed.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace hv::test
