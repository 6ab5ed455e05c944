/*
 * Builds a status item whose surroundings a test can watch. make() fills the options with makers
 * and hooks that write into the fixture's members, then hands them to the Statusbar it creates;
 * tests drive that bar and read the counters and lists afterwards. The hooks capture the fixture
 * itself, so a member changed after make() still takes effect. The status item is declared last
 * and so destroyed first, while the preferences, the notification centre and the lists it reaches
 * still exist.
 */
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "ui/statusbar/Statusbar.h"

namespace hv::test {

// Settings window content that records the tabs it is asked to select.
class RecordingSettingsContent : public QLabel, public ui::SettingsTabSelector {
  public:
    // The list belongs to the fixture, so it can still be read after the settings window has gone.
    RecordingSettingsContent(std::vector<int>& tabs, QWidget* parent) : QLabel(parent), tabs_(tabs) {}
    void setActiveTab(int tab) override { tabs_.push_back(tab); }

  private:
    std::vector<int>& tabs_;
};

// A status item on the window button (offscreen), with counting makers, its own preferences file and its own
// notification centre.
class StatusbarFixture : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { qtApp(); }

    // A second call replaces the status item and destroys the earlier one, so references taken
    // from that one no longer hold.
    ui::Statusbar& make(ui::Statusbar::ButtonKind button = ui::Statusbar::ButtonKind::window) {
        ui::Statusbar::Options options;
        options.makeMainContainer = [this](QWidget* parent) -> QWidget* {
            // Null tells the status item that there is no main screen. It returns before the
            // counter, so refused requests are not counted.
            if (!makeScreens) return nullptr;
            ++mainContainersMade;
            auto* screen = new QLabel(QStringLiteral("main"), parent);
            // The same size that the placement and frame tests use for the popover and the old
            // window.
            screen->setFixedSize(360, 520);
            return screen;
        };
        options.makeDetachedContent = [this](ui::ContextItemIdentifier item, QWidget* parent) -> QWidget* {
            made.push_back(item);
            return new QLabel(QString::fromStdString(ui::screenOf(item).key()), parent);
        };
        options.makeSettingsContent = [this](QWidget* parent) -> QWidget* {
            ++settingsContentsMade;
            return new RecordingSettingsContent(selectedTabs, parent);
        };
        options.menuHooks.recordClick = [this](analytics::ObjectClickedSource source) {
            clicks.push_back(source);
        };
        options.defaults = &defaults;
        options.notifications = &notifications;
        options.button = button;
        options.say = [this](const std::string& line) { said.push_back(line); };
        options.didBecomeActive = [this] { ++activations; };
        statusbar = std::make_unique<ui::Statusbar>(std::move(options));
        return *statusbar;
    }

    // Must stay above the preferences, whose path is built from it: members are initialised in the
    // order of their declaration.
    TempDir dir;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter notifications;
    bool makeScreens = true;
    int mainContainersMade = 0;
    int settingsContentsMade = 0;
    std::vector<int> selectedTabs;
    std::vector<ui::ContextItemIdentifier> made;
    std::vector<analytics::ObjectClickedSource> clicks;
    std::vector<std::string> said;
    int activations = 0;
    std::unique_ptr<ui::Statusbar> statusbar;
};

}  // namespace hv::test
