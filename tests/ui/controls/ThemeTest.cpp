/*
 * Checks the shared palette, text formatting with its translation table, the countdown text and
 * image lookup by name. The palette test compares object addresses as well as colour values.
 * Translations are process-wide state, so the test that replaces them must empty them again before
 * it ends.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <thread>
#include <vector>

#include "support/qt/QtTestApp.h"
#include "ui/controls/Images.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/LoginUserInputField.h"
#include "ui/controls/Palette.h"

namespace hv::ui {
namespace {

TEST(ThemeTest, AliasesAreTheSameColourObjectFromAnyThread) {
    std::vector<const QColor*> seen(8);
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        // Each thread writes only its own element of a vector that is already at full size, so no
        // lock is needed; the results are read after every join.
        readers.emplace_back([&, i] { seen[i] = i % 2 ? &Colors::accent() : &HalvaneColor::yellow(); });
    }
    for (auto& t : readers) t.join();
    for (const QColor* c : seen) EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(&Colors::popoverGradientStart(), &Colors::surface());
    EXPECT_EQ(&Colors::popoverGradientEnd(), &Colors::surface());
    EXPECT_EQ(&Colors::infoButtonSecondary(), &HalvaneColor::midnight());
    EXPECT_EQ(&Colors::detachedWindowBackground(), &HalvaneColor::charcoal());
    EXPECT_EQ(Colors::surface(), QColor(43, 43, 64));
    EXPECT_EQ(HalvaneColor::yellow(), QColor::fromRgbF(1, 0.8f, 0));
    EXPECT_EQ(colorFromHex(0xE4502A, 1), Colors::errorText());
    // QColor keeps alpha as a 16-bit integer, which cannot hold 0.5 exactly, hence the tolerance.
    EXPECT_NEAR(colorFromHex(0x243444, 0.5).alphaF(), 0.5, 1e-3);
}

TEST(ThemeTest, TextsFillTheProductNameAndKeepPercentSigns) {
    // Places are filled in order and a place without an argument becomes empty. A doubled percent
    // sign collapses to one, while a single one before other text stays.
    struct Row {
        const char* what;
        QString format;
        QStringList arguments;
        QString expected;
    } rows[] = {
        {"one name", "Welcome to %@", {"Halvane"}, "Welcome to Halvane"},
        {"percent escaped", "100%% your business, %@", {"Halvane VPN"}, "100% your business, Halvane VPN"},
        {"fewer arguments than places", "%@ and %@", {"A"}, "A and "},
        {"lone percent kept", "50% off", {}, "50% off"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LocalizedText::format(row.format, row.arguments), row.expected) << row.what;

    EXPECT_EQ(L("General.Full", "FULL"), "FULL");
    EXPECT_EQ(LocalizedText::withProductName("Key", "%@ keeps %@ private"), "Halvane keeps Halvane private");
    LocalizedText::setTranslations({{"General.Full", "VOLL"}});
    EXPECT_EQ(L("General.Full", "FULL"), "VOLL");
    // Without this reset, later tests in the same process would get "VOLL" in place of their
    // fallback text.
    LocalizedText::setTranslations({});
}

TEST(ThemeTest, CountdownTextCutsTowardZeroAndNeverFails) {
    // The fraction is dropped, not floored, so -2.7 gives -2 and not -3. NaN becomes 0, and values
    // beyond the signed 64-bit range stop at its limits, since converting them directly would be
    // undefined behaviour.
    struct Row {
        double seconds;
        const char* shown;
    } rows[] = {
        {59.9, "59"},
        {0.4, "0"},
        {-2.7, "-2"},
        {std::nan(""), "0"},
        {INFINITY, "9223372036854775807"},
        {1e300, "9223372036854775807"},
        {-INFINITY, "-9223372036854775808"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rateLimitCountdownText("Try again in %@ seconds", row.seconds),
                  QString("Try again in %1 seconds").arg(row.shown))
            << row.seconds;
    }
}

TEST(ThemeTest, ImagesComeFromOurArtworkAndCountryFlags) {
    hv::test::qtApp();
    EXPECT_FALSE(Images::named(Images::giftbox).isNull());
    EXPECT_FALSE(Images::named(Images::errorOutlineYellow).isNull());
    EXPECT_FALSE(Images::named(Images::chevronLeftWhite).isNull());
    EXPECT_TRUE(Images::named("no_such_image").isNull());
    // The flag files may be absent on the machine running the test, so this check applies only
    // when de.svg exists; the upper-case name must still find it.
    if (QFile::exists(Images::flagsDirectory() + "/de.svg")) {
        EXPECT_FALSE(Images::named("DE").pixmap(32, 24).isNull());
    }
    EXPECT_TRUE(Images::named("qq").isNull());
}

}  // namespace
}  // namespace hv::ui
