#pragma once

#include <sys/types.h>
#include <QImage>
#include <QString>

class QWidget;

namespace hv::test {

// A private X server for tests that need a real display. start() must run before the QApplication is made; it
// points DISPLAY at the new server and selects Qt's xcb platform. False (with a reason) when Xvfb is missing
// or does not come up.
class XvfbDisplay {
  public:
    static bool start(QString* whyNot = nullptr);
    static void stop();
};

// Shows the window on the display, lets it paint for `settleMs`, grabs what the X server shows of it and
// writes it to <build>/screenshots/<name>.png. Returns the image (null on failure).
QImage screenshot(QWidget& window, const QString& name, int settleMs = 300);

QString screenshotPath(const QString& name);

}  // namespace hv::test
