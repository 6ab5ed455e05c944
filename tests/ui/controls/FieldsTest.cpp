/*
 * Tests the login field, the framed text field, the accent-coloured caret and the password
 * strength bar. The two composite fields wrap a QLineEdit that they may replace when their look
 * changes, so the tests fetch it again through normalTextField() after such a call and check that
 * text, selection, focus and signals carry over. Keyboard and focus tests run in a shown, active
 * window, because Qt gives focus only there. The last two tests need no window and check frames
 * and pixel counts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QStyleHints>
#include <QTest>

#include "support/qt/PixelProbe.h"
#include "support/qt/QtTestApp.h"
#include "ui/controls/Images.h"
#include "ui/controls/InsertionPoint.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/Palette.h"
#include "ui/controls/TextFieldBackgroundView.h"
#include "ui/controls/TextFields.h"

namespace hv::ui {
namespace {

class FieldsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hv::test::qtApp();
        window.resize(300, 120);
        login = new LoginUserInputField(&window);
        login->move(10, 10);
        other = new TextFieldBackgroundView(&window, QSize(260, 44));
        other->move(10, 60);
        window.show();
        QApplication::setActiveWindow(&window);
        // A fatal failure here keeps the test body from running, since its focus checks can't
        // succeed in an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Gives up after a second without failing by itself; a missing focus shows in the checks that
    // follow.
    void focus(QLineEdit* field) {
        field->setFocus();
        hv::test::processEventsUntil([&] { return field->hasFocus(); }, 1000);
    }
    QWidget window;
    // Both fields are children of window, which deletes them when the fixture is destroyed.
    LoginUserInputField* login;
    TextFieldBackgroundView* other;
};

// Each key builds on the one before: select all, copy, cut to "", paste, undo back to "", redo.
// The clipboard must still hold the text from the cut when the paste comes.
TEST_F(FieldsTest, CtrlShortcutsEditTheFocusedFieldAndOtherMixesAreLeftAlone) {
    for (QLineEdit* field : {login->normalTextField(), other->normalTextField()}) {
        focus(field);
        field->setText("secret words");
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(field->selectedText(), "secret words");
        QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "secret words");
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "");
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "secret words");
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field->text(), "");
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(field->text(), "secret words");
    }
    focus(login->normalTextField());
    // These events go straight to performKeyEquivalent, so its answer can be read: false means the
    // key was not taken. On Windows AltGr arrives as Ctrl+Alt, so taking such mixes would swallow
    // typed characters.
    QKeyEvent ctrlAltC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, "c");
    EXPECT_FALSE(login->performKeyEquivalent(&ctrlAltC));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier, "a");
    EXPECT_FALSE(login->performKeyEquivalent(&release));
    QKeyEvent ctrlAltZ(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, "z");
    EXPECT_FALSE(other->performKeyEquivalent(&ctrlAltZ));
}

TEST_F(FieldsTest, TextAndSelectionSurviveARebuildOfTheInnerField) {
    login->setStringValue("alice@example.com");
    login->normalTextField()->setSelection(0, 5);
    login->setPlaceholderString(QString("E-mail"));
    login->setSecure(true);
    EXPECT_EQ(login->stringValue(), "alice@example.com");
    // Characters 0 to 4 of the address are "alice". The field is fetched anew here, as a pointer
    // taken before the setters may belong to a replaced field.
    EXPECT_EQ(login->normalTextField()->selectedText(), "alice");
    EXPECT_EQ(login->normalTextField()->echoMode(), QLineEdit::Password);

    other->setStringValue("typed");
    other->setSecure(true);
    other->setIconImage(Images::named(Images::giftbox));
    EXPECT_EQ(other->stringValue(), "typed");
}

TEST_F(FieldsTest, FocusBrightensTheTextAndDisablingDimsIt) {
    login->setPlaceholderString(QString("Password"));
    focus(login->normalTextField());
    EXPECT_TRUE(login->isFirstResponder());
    EXPECT_EQ(login->normalTextField()->palette().color(QPalette::Text), login->focusColor());
    EXPECT_EQ(login->normalTextField()->palette().color(QPalette::PlaceholderText), login->focusColor());
    focus(other->normalTextField());
    EXPECT_FALSE(login->isFirstResponder());
    EXPECT_EQ(login->normalTextField()->palette().color(QPalette::Text), login->color());

    // A rebuild while focused gives the new inner field the focus.
    focus(login->normalTextField());
    login->setColor(Qt::gray);
    // The lambda asks for the inner field on each poll, so it watches the new one and not the one
    // setColor replaced.
    hv::test::processEventsUntil([&] { return login->normalTextField()->hasFocus(); }, 1000);
    EXPECT_TRUE(login->normalTextField()->hasFocus());

    login->setEnabled(false);
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(login->normalTextField()->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.5);
}

TEST_F(FieldsTest, ProgrammaticTextReachesTheChangeSignal) {
    QString seen;
    QObject::connect(login, &LoginUserInputField::textDidChange, [&](const QString& t) { seen = t; });
    // On this field text set by the program is announced; on TextFieldBackgroundView it is not, as
    // the owner test below shows.
    login->setStringValue("bob");
    EXPECT_EQ(seen, "bob");
}

TEST_F(FieldsTest, TheOwnerFollowsTypingAcrossLayoutPasses) {
    std::vector<QString> typed;
    int finished = 0, returned = 0;
    // Gone before the counters: the field's last editing end (when the window goes) reaches no one.
    QObject owner;
    QObject::connect(other, &TextFieldBackgroundView::textChanged, &owner,
                     [&](const QString& t) { typed.push_back(t); });
    QObject::connect(other, &TextFieldBackgroundView::editingFinished, &owner, [&] { ++finished; });
    QObject::connect(other, &TextFieldBackgroundView::returnPressed, &owner, [&] { ++returned; });
    focus(other->normalTextField());
    QTest::keyClicks(other->normalTextField(), "ab");
    // A new inner field is made (here by hiding the text); the typing goes on in it.
    other->becomeFirstResponder();
    other->setSecure(true);
    EXPECT_EQ(typed, (std::vector<QString>{"a", "ab"})) << "a layout pass is no typing";
    // Typing goes to the new inner field, and "c" lands after "ab", so the rebuild must also leave
    // the caret at the end.
    focus(other->normalTextField());
    QTest::keyClicks(other->normalTextField(), "c");
    QApplication::clipboard()->setText("d");
    QTest::keyClick(other->normalTextField(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(other->normalTextField(), Qt::Key_Return);
    EXPECT_EQ(typed, (std::vector<QString>{"a", "ab", "abc", "abcd"})) << "a paste is typing too";
    EXPECT_EQ(returned, 1);
    // QLineEdit reports the end of editing on Return and also on losing focus, so the exact number
    // depends on how focus moved.
    EXPECT_GE(finished, 1);
    other->setStringValue("set by the program");
    EXPECT_EQ(typed.size(), 4u);
}

// The caret of the fields that take the accent colour: none before the click or focus, then a one-pixel
// line of that colour (blinking switched off here).
TEST(InsertionPointTest, ClickedFieldAndFocusedSearchFieldDrawTheCaretInTheAccentColour) {
    hv::test::qtApp();
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    QWidget window;
    window.resize(300, 100);
    auto* wrapper = new HVTextFieldWrapper(&window);
    wrapper->setGeometry(10, 10, 260, 30);
    auto* search = new HvSearchField(&window);
    search->setGeometry(10, 55, 260, 30);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Events are handled first so that a pending focus change is in the picture. Text isn't drawn
    // in the accent colour, so the pixels counted are the caret's.
    const auto caretPixels = [](QLineEdit& field) {
        QApplication::processEvents();
        return hv::test::countPixelsNear(field.grab().toImage(), Colors::accent(), {}, 8);
    };
    EXPECT_EQ(caretPixels(*wrapper->textField()), 0);
    QTest::mouseClick(wrapper->textField(), Qt::LeftButton, {}, QPoint(5, 10));
    ASSERT_TRUE(wrapper->textField()->hasFocus());
    EXPECT_EQ(insertionPointColor(*wrapper->textField()), Colors::accent());
    EXPECT_GE(caretPixels(*wrapper->textField()), 8);
    QTest::keyClicks(wrapper->textField(), "typed");
    EXPECT_GE(caretPixels(*wrapper->textField()), 8) << "the caret follows the text";

    EXPECT_EQ(caretPixels(*search), 0);
    search->setFocus();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return search->hasFocus(); }, 1000));
    EXPECT_GE(caretPixels(*search), 8);
    EXPECT_EQ(caretPixels(*wrapper->textField()), 0) << "only the focused field shows a caret";
    search->selectAll();
    search->setText("selected");
    // setText drops the selection, so it has to be made again before the caret is looked for.
    search->selectAll();
    EXPECT_EQ(caretPixels(*search), 0) << "no caret over a selection";
    // The flash time belongs to the whole application, so later tests would otherwise run without
    // blinking.
    QGuiApplication::styleHints()->setCursorFlashTime(1000);
}

TEST(TextFieldGeometryTest, FortyFourPointFieldPlacesIconAndInnerField) {
    hv::test::qtApp();
    TextFieldBackgroundView field(nullptr, QSize(260, 44));
    EXPECT_EQ(field.innerFieldFrame(), QRectF(8, 8, 260 - 16, 22));
    field.setIconImage(Images::named(Images::giftbox));
    // The icon takes 0.4 of the height, 44 × 0.4 = 17.6, and is centred by a margin of (44 - 17.6)
    // / 2 = 13.2.
    EXPECT_NEAR(field.iconFrame().width(), 17.6, 1e-9);
    EXPECT_NEAR(field.iconFrame().x(), 13.2, 1e-9);
    EXPECT_NEAR(field.iconFrame().y(), 13.2, 1e-9);
    // The text starts 8 points after the icon: 13.2 + 17.6 + 8 = 38.8, rounded to 39.
    EXPECT_EQ(field.innerFieldFrame(), QRectF(39, 8, 260 - 39 - 8, 22));
    field.errorString = "wrong";
    field.setRoundCorners(7);
    EXPECT_EQ(field.roundCorner(), RoundCorner::none);
    EXPECT_NEAR(field.errorIconFrame().x(), 260 - 30.8, 1e-9);
    // The error icon takes 17.6 + 13.2 = 30.8 at the right. The width is rounded from the
    // unrounded offsets: 190.4 becomes 190.
    EXPECT_EQ(field.innerFieldFrame().width(), std::round(260 - 38.8 - 30.8));
}

// Each point of score fills 20 of the 100 points, held between 0 and 5: 9 fills the bar and -3
// nothing. The count is exact because fifths of this width end on whole pixels at both ratios;
// score 3 at ratio 2 gives 60 × 6 × 4 = 1440.
TEST(StrengthIndicatorTest, ScoreFillsFifthsInItsColour) {
    hv::test::qtApp();
    PasswordStrengthIndicator bar;
    bar.resize(100, 6);
    struct Row {
        int score;
        int filled;
        QColor color;
    } rows[] = {
        {0, 0, PasswordStrengthIndicator::fillColor(0)},
        {1, 20, QColor(255, 59, 48)},
        {2, 40, QColor(255, 149, 0)},
        {3, 60, QColor(255, 204, 0)},
        {5, 100, QColor(40, 205, 65)},
        {9, 100, QColor(40, 205, 65)},
        {-3, 0, QColor(255, 59, 48)},
    };
    for (double dpr : {1.0, 2.0}) {
        for (const Row& row : rows) {
            bar.setStrengthScore(row.score);
            QImage image = hv::test::renderWidget(bar, dpr);
            EXPECT_EQ(hv::test::countPixelsNear(image, row.color, {}, 2), int(row.filled * 6 * dpr * dpr))
                << "score " << row.score << " at " << dpr;
        }
    }
}

}  // namespace
}  // namespace hv::ui
