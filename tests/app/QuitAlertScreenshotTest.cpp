// The quit question on a real display, over the detached window it was asked on.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/qt/DisconnectQuitAlert.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"

namespace hv::app {
namespace {

// Shows the quit question over a window on a virtual X display, checks its placement and button
// width, and saves a picture of both. The test is skipped where the display can't be started, and
// the display has to come before qtApp(), because Qt picks its platform when the application
// object is created.
TEST(QuitAlertScreenshot, TheQuestionOverTheWindow) {
    QString whyNot;
    if (!hv::test::XvfbDisplay::start(&whyNot)) GTEST_SKIP() << whyNot.toStdString();
    hv::test::qtApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    QWidget window;
    // The alert finds its parent window by this object name.
    window.setObjectName(DisconnectQuitAlert::detachedWindowName);
    window.setWindowTitle("Halvane VPN");
    window.setStyleSheet("background: #1d2430; color: white;");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Connected to Germany - Berlin"));
    window.setGeometry(40, 40, 640, 420);
    window.show();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return window.isVisible(); }));

    int answer = 0;
    auto* alert = new DisconnectQuitAlert([&](int r) { answer = r; });
    alert->show();
    QPointer<QMessageBox> sheet = alert->sheet();
    ASSERT_TRUE(sheet);
    // Gives the X server and Qt half a second to place and paint the sheet before it is measured
    // and grabbed.
    hv::test::processEventsUntil([] { return false; }, 500);
    ASSERT_TRUE(sheet->isVisible());
    // Centred on its window, and wide enough for its texts.
    EXPECT_TRUE(window.frameGeometry().contains(sheet->frameGeometry().center()));
    EXPECT_GE(alert->disconnectButton()->width(), alert->disconnectButton()->sizeHint().width());

    const QRect area = window.frameGeometry().united(sheet->frameGeometry());
    // Window id 0 grabs from the whole screen, so the sheet, a window of its own, is in the
    // picture too.
    const QImage image =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(image.isNull());
    image.save(hv::test::screenshotPath("quit-alert"));

    alert->cancelButton()->click();
    EXPECT_EQ(answer, QuitAlertPresenter::cancel);
}

}  // namespace
}  // namespace hv::app
