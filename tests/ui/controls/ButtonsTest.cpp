/*
 * Exercises the push button controls, the helpers that set a widget's background colour and the
 * ones that style a QPushButton title. Getters for colours, frames and labels are read directly,
 * while the yellow button and the pop-up are also rendered at pixel ratios 1 and 2 and their
 * pixels compared with the palette. A background colour takes effect one event loop turn after the
 * call, so the tests run settle() between setting one and looking at it.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/BackgroundColor.h"
#include "ui/controls/ButtonTitles.h"
#include "ui/controls/HV8ImageCleanButton.h"
#include "ui/controls/HV8PopUpButton.h"
#include "ui/controls/HV8RoundedYellowPushButton.h"
#include "ui/controls/HV8YellowButton.h"
#include "ui/controls/InfoButton.h"
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

class ButtonsTest : public ::testing::Test {
  protected:
    void SetUp() override { hv::test::qtApp(); }
    // Background colours are applied on the next turn of the event loop.
    static void settle() { QCoreApplication::processEvents(); }
};

TEST_F(ButtonsTest, YellowButtonColoursFollowTheEnabledState) {
    for (double dpr : {1.0, 2.0}) {
        HV8YellowButton button;
        button.resize(120, 32);
        button.setTitle("Connect");
        settle();
        QImage enabled = hv::test::renderWidget(button, dpr);
        // Pixel (4, 4) sits near the corner, away from the middle of the button, so it samples the
        // fill and not a glyph.
        EXPECT_TRUE(hv::test::near(hv::test::colorAt(enabled, {4, 4}), Colors::accent()));
        EXPECT_GT(hv::test::countPixelsNear(enabled, Colors::yellowButtonText(), {}, 10), 5);
        button.setEnabled(false);
        settle();
        QImage disabled = hv::test::renderWidget(button, dpr);
        EXPECT_TRUE(hv::test::near(hv::test::colorAt(disabled, {4, 4}), Colors::disabledButtonBackground()));
        EXPECT_GT(hv::test::countPixelsNear(disabled, Colors::disabledButtonText(), {}, 10), 5);
    }
}

// setTitle hands the text to the child label and leaves title() empty, so the visible text has to
// be read from textLabel(). An empty title is ignored: the label keeps "Log in".
TEST_F(ButtonsTest, YellowButtonTitleMovesToItsLabelAndAnEmptyTitleKeepsIt) {
    HV8YellowButton button;
    EXPECT_EQ(button.textLabel()->text(), "");
    button.setTitle("Log in");
    EXPECT_EQ(button.textLabel()->text(), "Log in");
    EXPECT_EQ(button.title(), "");
    button.setTitle("");
    EXPECT_EQ(button.textLabel()->text(), "Log in");
}

TEST_F(ButtonsTest, ClearButtonsKeepTheirTextColourWhenDisabled) {
    HV8ClearButton clear;
    HV8WhiteClearButton white;
    // The casts give both elements one type; a braced list of two different pointer types can't be
    // deduced in a range-for.
    for (auto* b : {static_cast<HV8YellowButton*>(&clear), static_cast<HV8YellowButton*>(&white)}) {
        b->setEnabled(false);
        EXPECT_EQ(b->textColorDisabled(), b->textColorEnabled());
        EXPECT_EQ(b->backgroundColorEnabled().alpha(), 0);
        EXPECT_EQ(b->font().pixelSize(), 12);
    }
    EXPECT_EQ(clear.textColorEnabled(), Colors::clearButtonText());
    EXPECT_EQ(white.textColorEnabled(), Colors::primaryText());
}

// Only state 1 counts as on. Both 0 and -1 give the transparent fill, so a plain non-zero test of
// the state would be wrong for -1.
TEST_F(ButtonsTest, PushButtonLooksOnOnlyInTheOnState) {
    HV8RoundedYellowPushButton button;
    for (int state : {-1, 0, 1}) {
        button.setState(state);
        EXPECT_EQ(button.fillColor(), state == 1 ? Colors::accent() : QColor(Qt::transparent)) << state;
        EXPECT_EQ(button.titleColor(), state == 1 ? Colors::yellowButtonText() : Colors::primaryText())
            << state;
    }
}

TEST_F(ButtonsTest, InfoButtonPillsAndFiresOnMouseDown) {
    InfoButton button(nullptr, QSize(260, 28));
    EXPECT_EQ(button.actionFrame().width(), 22);
    EXPECT_EQ(button.titleFrame().width(), 260 - 44);
    // The pill keeps 2 points from the top, right and bottom edges: x = 260 - 22 - 2 = 236, height
    // = 28 - 4 = 24.
    EXPECT_EQ(button.actionFrame(), QRectF(260 - 22 - 2, 2, 22, 24));
    button.setActionTitle(QString("upgrade"));
    EXPECT_EQ(button.shownActionText(), "UPGRADE");
    EXPECT_GT(button.actionFrame().width(), 22);
    EXPECT_EQ(button.actionTextFrame().height(), 15);
    int clicks = 0;
    QObject::connect(&button, &InfoButton::clicked, [&] { ++clicks; });
    // mousePress sends no release, so the one click counted below can only come from the press
    // itself.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 14));
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonsTest, PopUpIsRedrawnInTheTwoFalseColours) {
    for (double dpr : {1.0, 2.0}) {
        HV8PopUpButton popup;
        popup.addItem("Automatic");
        popup.resize(160, 28);
        QImage image = hv::test::renderWidget(popup, dpr, Qt::white);
        int off = 0, white = 0, separator = 0;
        const QColor c0 = Colors::primaryText(), c1 = Colors::separator();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                if (hv::test::near(p, c0, 2)) ++white;
                if (hv::test::near(p, c1, 2)) ++separator;
                // Every pixel lies on the line between the two colours: its green and blue follow its red.
                const double t = (p.red() - c0.red()) / double(c1.red() - c0.red());
                // t is 0 at c0 and 1 at c1, and the expected green is interpolated by the same
                // share; a gap above 3 counts as a colour off that line. The division needs the
                // two palette colours to differ in red.
                if (std::abs(p.green() - (c0.green() + t * (c1.green() - c0.green()))) > 3) ++off;
            }
        }
        EXPECT_EQ(off, 0);
        EXPECT_GT(separator, image.width() * image.height() / 8) << "light parts";
        EXPECT_GT(white, 10) << "text and arrow";
    }
}

TEST_F(ButtonsTest, BackgroundColourArrivesOnTheNextTurnFromAnyThread) {
    QWidget view;
    // join() returns after the call has finished on the other thread, so the empty result below
    // shows that the colour is still waiting for the event loop. It also keeps the captured view
    // alive during the call.
    std::thread([&] { setBackgroundColor(&view, QColor(Qt::red)); }).join();
    EXPECT_FALSE(backgroundColor(&view).has_value());
    settle();
    EXPECT_EQ(backgroundColor(&view), QColor(Qt::red));
    setBackgroundColor(&view, std::nullopt);
    settle();
    EXPECT_FALSE(backgroundColor(&view).has_value());
    EXPECT_FALSE(view.autoFillBackground());
}

TEST_F(ButtonsTest, ReferAFriendShowsTheGiftBox) {
    HV8ReferAFriendButton button;
    button.resize(160, 24);
    button.setTitle("Refer a friend");
    EXPECT_FALSE(button.image().isNull());
    EXPECT_EQ(button.textLabel()->geometry().left(), 26);
    // Here title() still returns the text, unlike the yellow button above, whose title() stays
    // empty after setTitle.
    EXPECT_EQ(button.title(), "Refer a friend");
}

TEST_F(ButtonsTest, AttributedTitlesCarryTheirLookAndTheAlternateOneStandsWhileChecked) {
    QPushButton button;
    // The colour is searched for in the style sheet as #AARRGGBB text, so QColor(0x0a, 0x84, 0xff)
    // has to appear as "#ff0a84ff".
    const auto shows = [&](const QString& text, double size, QFont::Weight weight, const QColor& color) {
        EXPECT_EQ(button.text(), text);
        EXPECT_EQ(button.font().pointSizeF(), size);
        EXPECT_EQ(button.font().weight(), weight);
        EXPECT_TRUE(button.styleSheet().contains(color.name(QColor::HexArgb)))
            << button.styleSheet().toStdString();
    };
    setAttributedTitle(button, "Learn more", QColor(0x0a, 0x84, 0xff));
    shows("Learn more", 15, QFont::Thin, QColor(0x0a, 0x84, 0xff));
    EXPECT_TRUE(button.styleSheet().contains("text-align: center"));

    // Extra attributes cover the whole title, characters outside the basic plane included.
    const QString gift = QString::fromUtf8("Refer \xF0\x9F\x8E\x81 friends");
    TitleAttributes attributes;
    attributes.underline = true;
    attributes.kern = 1.5;
    attributes.foregroundColor = Qt::red;
    // The gift string holds 16 QChars for 15 characters, since one needs a surrogate pair. The
    // foregroundColor attribute wins over the white passed as the title colour, so red is
    // expected.
    setAttributedTitle(button, gift, Qt::white, Qt::AlignLeft, attributes, 11, QFont::Bold);
    shows(gift, 11, QFont::Bold, Qt::red);
    EXPECT_TRUE(button.font().underline());
    EXPECT_EQ(button.font().letterSpacing(), 1.5);
    EXPECT_TRUE(button.styleSheet().contains("text-align: left"));

    // The alternate title, always centred and without the extra attributes, while the button is on.
    button.setCheckable(true);
    setAttributedTitle(button, "Connect", Qt::white);
    setAttributedAlternateTitle(button, "Disconnect", Qt::yellow, 13, QFont::Medium);
    shows("Connect", 15, QFont::Thin, Qt::white);
    EXPECT_FALSE(button.font().underline()) << "a new title drops the earlier attributes";
    button.setChecked(true);
    shows("Disconnect", 13, QFont::Medium, Qt::yellow);
    // A new plain title given while the button is checked is kept back and appears once it is
    // unchecked.
    setAttributedTitle(button, "Connect now", Qt::white);
    EXPECT_EQ(button.text(), "Disconnect") << "still on";
    button.setChecked(false);
    shows("Connect now", 15, QFont::Thin, Qt::white);
}

}  // namespace
}  // namespace hv::ui
