// The dedicated-IP screen with two rows and the changed-address alert, as a user sees them on an X server.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "foundation/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/secret/FileSecretStore.h"
#include "support/ManualClock.h"
#include "support/ProcessDefaults.h"
#include "support/TempDir.h"
#include "support/qt/PixelProbe.h"
#include "support/qt/Screenshot.h"
#include "ui/dedicatedips/DIPIpChangedAlert.h"
#include "ui/dedicatedips/ManageDedictatedIPsViewController.h"

namespace hv::ui {
namespace {

std::shared_ptr<api::DedicatedIP> dedicatedIP(const std::string& token, const std::string& ip,
                                              const std::string& countryCode, const std::string& city,
                                              double expiry) {
    auto record = std::make_shared<api::DedicatedIP>(token);
    record->ip = ip;
    record->countryCode = countryCode;
    record->city = city;
    record->expireDate = api::dateSince1970(expiry);
    return record;
}

class DedicatedIPsScreenshots : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        hv::test::XvfbTest::SetUp();
        if (IsSkipped()) return;
        MainQueue::install(&queue_);
        defaults_->removeAll();
        SecretStore::setShared(std::make_shared<FileSecretStore>(dir_ / "secrets.json"));
        settings_ = std::make_unique<Settings>(*defaults_, center_, clock_);
        // No service: the screen's refresh fails at once and the rows show the stored records.
        settings_->dedicatedIPs().setDedicatedIPs(
            {dedicatedIP("a", "198.51.100.20", "NL", "Amsterdam", 1935656430),
             dedicatedIP("b", "203.0.113.41", "SE", "Stockholm", 1767225600)});
        context_.settings = settings_.get();
        context_.center = &center_;
        context_.clock = &clock_;
    }
    void TearDown() override {
        settings_.reset();
        SecretStore::setShared(nullptr);
        MainQueue::install(nullptr);
    }

    hv::test::TempDir dir_;
    QtMainQueue queue_;
    hv::test::ManualClock clock_;
    std::shared_ptr<UserDefaults> defaults_ = hv::test::processDefaults();
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    DedicatedIPsScreenContext context_;
};

TEST_F(DedicatedIPsScreenshots, TwoRowsOneChosenOneFavouriteAndTheAlert) {
    ManageDedictatedIPsViewController screen(context_);
    screen.resize(780, 540);
    screen.move(40, 40);
    screen.show();
    // The rows laid out in the list: on a busy machine the picture had been taken before they were.
    ASSERT_TRUE(hv::test::processEventsUntil([&] {
        const auto rows = screen.rows();
        return rows.size() == 2 && rows[0]->isVisible() && rows[1]->isVisible() &&
               rows[1]->geometry().top() >= rows[0]->geometry().bottom();
    }));
    screen.rows()[1]->favoriteAction();
    QTest::mouseClick(screen.rows()[0], Qt::LeftButton);
    const QImage rows = hv::test::screenshot(screen, "dedicated-ips-two-rows");
    ASSERT_FALSE(rows.isNull());
    // On the picture: the first row on the chosen rows' colour, the second not; the second's star filled
    // yellow, the first's not.
    const auto placeOf = [&](const QWidget* widget) {
        return QRectF(widget->mapTo(&screen, QPoint(0, 0)), widget->size());
    };
    const QColor chosen(46, 47, 60), filledStar(247, 198, 5);
    const auto* first = screen.rows()[0];
    const auto* second = screen.rows()[1];
    EXPECT_GT(hv::test::countPixelsNear(rows, chosen, placeOf(first), 2),
              first->width() * first->height() / 3)
        << "the chosen row";
    EXPECT_EQ(hv::test::countPixelsNear(rows, chosen, placeOf(second), 2), 0);
    EXPECT_GT(hv::test::countPixelsNear(rows, filledStar, placeOf(second->favoriteButton()), 20), 40)
        << "the favourite";
    EXPECT_EQ(hv::test::countPixelsNear(rows, filledStar, placeOf(first->favoriteButton()), 20), 0);

    screen.activateWindow();
    ASSERT_TRUE(hv::test::processEventsUntil([&] { return QApplication::activeWindow() == &screen; }));
    auto* alert = new DIPIpChangedAlert({"198.51.100.20", "198.51.100.77"});
    alert->show({});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    QTest::qWait(300);
    const QRect area = screen.frameGeometry().united(alert->frameGeometry()).adjusted(-10, -10, 10, 10);
    const QImage shot =
        screen.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(hv::test::screenshotPath("dedicated-ips-changed-alert"));
    // The alert is on the screen above the window, as it draws itself.
    const QPoint alertAt = (alert->geometry().topLeft() - area.topLeft()) * shot.devicePixelRatio();
    EXPECT_LT(hv::test::shareUnlike(shot, alertAt, alert->grab().toImage()), 0.02);
    alert->close();
}

}  // namespace
}  // namespace hv::ui
