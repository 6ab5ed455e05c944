/*
 * Records what an account screen asks of its surroundings, so that a test can drive the screen and
 * then read the requests back. A test adjusts services_, builds a screen from it, and sets the
 * router as the screen's mainContainer if it needs one. No sign-in or sign-up is answered by
 * itself: the test calls the kept completion when it wants an outcome. The services point at the
 * fixture's members, so a screen must be gone before the fixture is.
 */
#pragma once

// What the account screens' tests share: the one Qt application with the Qt main queue, settings over a
// temp preferences file, a router that records what the screens ask of it, and a scripted sign-in handler.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/FeedbackTracker.h"
#include "foundation/Settings.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"
#include "support/qt/TestMainQueue.h"
#include "ui/account/AccountServices.h"
#include "ui/main/MainContainerProtocol.h"

namespace hv::ui::test {

// Each call adds its method name to one list, so a test can check the order as well as the calls.
// Arguments are kept apart: every login request is stored, but for the shown user and the device
// limit the latest one replaces the one before.
class RecordingRouter : public MainContainerProtocol {
  public:
    struct LoginRequest {
        std::optional<std::string> username, password;
        bool resetDevices = false;
    };
    void updateView() override { calls.push_back("updateView"); }
    void showMainView() override { calls.push_back("showMainView"); }
    void showViewFor(const api::User& user) override {
        calls.push_back("showViewFor");
        shownUser = user.username;
    }
    void showLoginView(const std::optional<std::string>& username, const std::optional<std::string>& password,
                       bool resetDevices) override {
        calls.push_back("showLoginView");
        logins.push_back({username, password, resetDevices});
    }
    void showMaximumDevicesView(const std::string& username, const std::string& password) override {
        calls.push_back("showMaximumDevicesView");
        maximumDevices = {username, password};
    }
    void showAllowKeychainAccessView() override { calls.push_back("showAllowKeychainAccessView"); }

    std::vector<std::string> calls;
    std::string shownUser;
    std::vector<LoginRequest> logins;
    std::optional<std::pair<std::string, std::string>> maximumDevices;
};

// Keeps each request with its completion and returns at once, which leaves the screen in its
// waiting state until the test calls the completion with a result.
class ScriptedLoginHandler : public LoginSignupHandler {
  public:
    struct Login {
        std::string username, password;
        bool resetDevices;
        std::function<void(const api::Result<api::User>&)> completion;
    };
    struct Signup {
        std::string email, password;
        std::function<void(const api::VoidResult&)> completion;
    };
    // Keeps the sequence of busy states and drops the second argument.
    void setInActivity(bool inActivity, bool) override { activity.push_back(inActivity); }
    void performLogin(const std::string& username, const std::string& password, bool resetDevices,
                      std::function<void(const api::Result<api::User>&)> completion) override {
        logins.push_back({username, password, resetDevices, std::move(completion)});
    }
    void createUser(const std::string& email, const std::string& password,
                    std::function<void(const api::VoidResult&)> completion) override {
        signups.push_back({email, password, std::move(completion)});
    }
    std::vector<bool> activity;
    std::vector<Login> logins;
    std::vector<Signup> signups;
};

using hv::test::qtMainQueue;

class AccountScreenTest : public ::testing::Test {
  protected:
    AccountScreenTest() {
        // Called for its effect: the queue has to exist before the settings are given its address.
        qtMainQueue();
        settings_ = std::make_unique<Settings>(defaults_, center_, Clock::system(), &qtMainQueue());
        api_ = std::make_unique<api::API>();
        // The version-1 backend keeps the service's rate limits.
        api_->setVersion(api::ApiVersion::v1);
        services_.api = api_.get();
        services_.settings = settings_.get();
        services_.center = &center_;
        services_.loginHandler = handler_;
        // Stores the page with its flag, in the order asked, and opens nothing.
        services_.openPage = [this](ApiPage page, bool authenticated) {
            opened_.push_back({page, authenticated});
        };
        services_.linkUrl = [](ApiPage page) { return std::string("https://links.test/") + rawValue(page); };
        // Events go to an inert attribution sink that keeps the last one.
        analytics::FeedbackTracker::setShared(feedback_);
    }
    ~AccountScreenTest() override {
        // The tracker is shared by the whole process, so it is taken out here; otherwise the next
        // test would still report to this fixture's tracker.
        analytics::FeedbackTracker::setShared(nullptr);
        // The kept completions hold the handler.
        handler_->logins.clear();
        handler_->signups.clear();
    }

    hv::test::TempDir dir_;
    // Declared after the directory because the path is built from it, and before the settings,
    // which refer to it and so must be destroyed first.
    UserDefaults defaults_{dir_ / "preferences.json"};
    NotificationCenter center_;
    std::unique_ptr<Settings> settings_;
    std::unique_ptr<api::API> api_;
    // Shared with services_, so the requests a screen makes through the services can be read here.
    std::shared_ptr<ScriptedLoginHandler> handler_ = std::make_shared<ScriptedLoginHandler>();
    RecordingRouter router_;
    AccountServices services_;
    std::vector<std::pair<ApiPage, bool>> opened_;
    std::shared_ptr<analytics::FeedbackTracker> feedback_ =
        std::make_shared<analytics::FeedbackTracker>(std::nullopt, nullptr);
};

}  // namespace hv::ui::test
