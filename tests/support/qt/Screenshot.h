#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <string>

#include "support/qt/QtTestApp.h"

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

// A test on the private X server: the suite starts it and the Qt application once; each test is skipped, with
// the reason, where the server could not start. A derived SetUp() calls this one first and returns when
// IsSkipped().
class XvfbTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        QString whyNot;
        available_ = XvfbDisplay::start(&whyNot);
        whyNot_ = whyNot.toStdString();
        if (available_) qtApp();
    }
    void SetUp() override {
        if (!available_) GTEST_SKIP() << whyNot_;
    }

  private:
    static inline bool available_ = false;
    static inline std::string whyNot_;
};

// Shows the window on the display, lets it paint for `settleMs`, grabs what the X server shows of it and
// writes it to <build>/screenshots/<name>.png. Returns the image (null on failure).
QImage screenshot(QWidget& window, const QString& name, int settleMs = 300);

QString screenshotPath(const QString& name);

// How many colours the picture holds inside the area: 1 means nothing but a background is painted there.
int coloursIn(const QImage& image, const QRect& area);

}  // namespace hv::test
