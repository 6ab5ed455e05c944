#pragma once

// What the settings pages' tests share: the one Qt application with the Qt main queue, settings over a temp
// preferences file with their own notification centre, and the pages' services pointing at them.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "analytics/TrackingEvent.h"
#include "foundation/LoginItem.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/TestMainQueue.h"
#include "ui/settings/SettingsServices.h"

namespace hv::ui::test {

using hv::test::qtMainQueue;

class SettingsPageTest : public ::testing::Test {
  protected:
    SettingsPageTest() {
        qtMainQueue();
        settings_ = std::make_unique<Settings>(defaults_, center_, Clock::system(), &qtMainQueue());
        services_.settings = settings_.get();
        services_.center = &center_;
        services_.loginItem = std::make_shared<LoginItem>("/usr/bin/halvane-vpn", dir_ / "autostart");
        services_.isSignedIn = [this] { return signedIn_; };
        services_.track = [this](analytics::TrackingEvent& event) { events_.push_back(event.className()); };
    }

    std::optional<bool> stored(UserDefaultKeys key) const {
        return defaults_.boolean(std::string(rawValue(key)));
    }

    hv::test::TempDir dir_;
    UserDefaults defaults_{dir_ / "preferences.json"};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    SettingsServices services_;
    bool signedIn_ = false;
    std::vector<std::string> events_;
};

}  // namespace hv::ui::test
