// The unsecured-network screen on a real display, in both of its variants, at the popover's size.
#include <gtest/gtest.h>

#include <QLabel>

#include "UnsecuredScreenWorld.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/Screenshot.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/Palette.h"

namespace hv {
namespace {

// Renders each variant at 360 by 520 and checks it twice: by geometry, that no text is cut and
// nothing overlaps, and by colour, that the buttons, title, icon and background were really
// painted.
class UnsecuredNetworkScreenshot : public test::XvfbTest {};

// Everything inside the screen, nothing cut: each label is as tall as its wrapped text needs.
void expectLaidOut(const ui::RFC1918NetworkDetectionViewController& screen) {
    for (const QLabel* label : {screen.titleLabel(), screen.descriptionLabel()}) {
        SCOPED_TRACE(label->text().toStdString());
        // A wrapped label's needed height depends on its width, so the height is asked for at the
        // width the layout gave it. A label shorter than that would cut its last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // A widget's geometry is in its parent's coordinates, so this comparison holds for direct
        // children of the screen.
        EXPECT_TRUE(screen.rect().contains(label->geometry()));
    }
    for (const QWidget* button :
         {static_cast<QWidget*>(screen.cta1Button()), static_cast<QWidget*>(screen.cta2Button())}) {
        EXPECT_TRUE(screen.rect().contains(button->geometry()));
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
    // The bottom of a QRect is its last row, so strictly less means that the two don't share even
    // one row of pixels.
    EXPECT_LT(screen.descriptionLabel()->geometry().bottom(), screen.cta1Button()->geometry().top());
    EXPECT_LT(screen.cta1Button()->geometry().bottom(), screen.cta2Button()->geometry().top());
}

TEST_F(UnsecuredNetworkScreenshot, BothVariantsFitThePopover) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    struct Row {
        vpncore::VPNProtocol protocol;
        const char* name;
    };
    for (const auto& row : {Row{vpncore::VPNProtocol::ikev2, "unsecured-network-ikev2"},
                            Row{vpncore::VPNProtocol::wireguard, "unsecured-network-wireguard"}}) {
        SCOPED_TRACE(row.name);
        // A new world for each variant, so the second starts from untouched settings.
        test::UnsecuredScreenWorld world;
        auto screen = world.make();
        ASSERT_TRUE(screen);
        screen->configure(row.protocol);
        screen->resize(360, 520);
        const QImage shot = test::screenshot(*screen, row.name, 500);
        ASSERT_FALSE(shot.isNull());
        std::printf("screenshot: %s\n", qPrintable(test::screenshotPath(row.name)));
        expectLaidOut(*screen);

        const auto area = [&](const QWidget* w) { return QRectF(w->geometry()); };
        // The button's area in pixels, the base for the share of yellow asked for below.
        const int fix = area(screen->cta1Button()).width() * area(screen->cta1Button()).height();
        // A tight tolerance and more than half the area: only a filled button reaches that, and
        // the rest leaves room for its title.
        EXPECT_GT(test::countPixelsNear(shot, ui::Colors::accent(), area(screen->cta1Button()), 4), fix / 2)
            << "the fix is a filled yellow button";
        // Text has thin, blended edges, so the tolerance is wider and a few pixels are enough.
        EXPECT_GT(test::countPixelsNear(shot, ui::Colors::accent(), area(screen->cta2Button()), 40), 20)
            << "Ignore is yellow text";
        EXPECT_GT(test::countPixelsNear(shot, Qt::white, area(screen->titleLabel()), 20), 100) << "title";
        // Looks only at the top 150 rows, so the yellow of the buttons further down has no part in
        // it.
        EXPECT_GT(test::countPixelsNear(shot, ui::Colors::accent(), QRectF(0, 0, 360, 150), 10), 50)
            << "icon";
        // The background must cover more than half the picture: over 93,600 of 187,200 pixels at a
        // scale of one.
        EXPECT_GT(test::countPixelsNear(shot, ui::Colors::surface(), {}, 2),
                  shot.width() * shot.height() / 2);
    }
}

}  // namespace
}  // namespace hv
