// The settings window's tabs, the connection-features page and the update window on a real display, written
// to <build>/screenshots/settings-*.png for a person to look at; the checks only catch an unpainted window.
#include <QApplication>
#include <QLabel>

#include "app/qt/UpdateResultWindow.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/qt/Screenshot.h"
#include "ui/settings/CopyrightsViewController.h"
#include "ui/settings/FeaturesSettingsViewController.h"
#include "ui/settings/GeneralSettingsViewController.h"
#include "ui/settings/SettingsTabViewController.h"
#include "ui/statusbar/SettingsWindowController.h"

namespace hv::ui {
namespace {

class SettingsScreenshotTest : public hv::test::XvfbTest {
  protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped()) return;
        settings_ = std::make_unique<Settings>(defaults_, center_, Clock::system());
        services_.settings = settings_.get();
        services_.center = &center_;
        services_.loginItem = std::make_shared<LoginItem>("/usr/bin/halvane-vpn", dir_ / "autostart");
        services_.isSignedIn = [] { return true; };
        services_.makeAccountTab = [](QWidget* parent) {
            return new QLabel(QStringLiteral("(the account page)"), parent);
        };
        services_.customLeakProtection = [] { return std::optional<bool>(true); };
    }

    void shoot(QWidget& window, const QString& name) {
        const QImage shot = hv::test::screenshot(window, "settings-" + name, 400);
        ASSERT_FALSE(shot.isNull()) << name.toStdString();
        std::printf("screenshot: %s\n", qPrintable(hv::test::screenshotPath("settings-" + name)));
        // Something is drawn: not one flat colour.
        EXPECT_NE(shot.pixel(shot.width() / 4, shot.height() / 4), shot.pixel(shot.width() / 2, 8))
            << name.toStdString();
    }

    hv::test::TempDir dir_;
    UserDefaults defaults_{dir_ / "preferences.json"};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    SettingsServices services_;
};

TEST_F(SettingsScreenshotTest, Tabs) {
    defaults_.set("leakProtection", true);
    SettingsWindowController window(
        [this](QWidget* parent) { return new SettingsTabViewController(services_, parent); });
    auto* tabs = static_cast<SettingsTabViewController*>(window.contentViewController());
    window.show();
    tabs->setActiveTab(SettingsTabViewController::general);
    shoot(window, "general");
    settings_->setSelectedProtocol("wireguard");
    static_cast<GeneralSettingsViewController*>(tabs->generalTab)->updateControls();
    shoot(window, "general-wireguard");
    static_cast<GeneralSettingsViewController*>(tabs->generalTab)->enableDebugAction();
    tabs->setActiveTab(SettingsTabViewController::connection);
    shoot(window, "connection");
}

TEST_F(SettingsScreenshotTest, LicencesSheet) {
    SettingsWindowController window(
        [this](QWidget* parent) { return new SettingsTabViewController(services_, parent); });
    auto* tabs = static_cast<SettingsTabViewController*>(window.contentViewController());
    window.show();
    auto* general = static_cast<GeneralSettingsViewController*>(tabs->generalTab);
    general->openCopyrightAction();
    ASSERT_NE(general->presentedSheet(), nullptr);
    shoot(*general->presentedSheet(), "licences");
}

TEST_F(SettingsScreenshotTest, ConnectionFeatures) {
    settings_->setSelectedProtocol("wireguard");
    FeaturesSettingsViewController page(services_);
    page.resize(700, 420);
    shoot(page, "features");
}

TEST_F(SettingsScreenshotTest, UpdateWindows) {
    using Outcome = app::AppcastUpdater::Outcome;
    app::UpdateItem item{"12", "1.6.0", "Version 1.6.0", "https://download.example/halvane-1.6.0.deb"};
    const std::pair<Outcome, const char*> rows[] = {{Outcome::updateAvailable, "update-available"},
                                                    {Outcome::upToDate, "update-none"},
                                                    {Outcome::failed, "update-error"}};
    for (const auto& [outcome, name] : rows) {
        auto* window = app::UpdateResultWindow::present(outcome, item, "1.5.0", {});
        shoot(*window, name);
        window->close();
    }
}

}  // namespace
}  // namespace hv::ui
