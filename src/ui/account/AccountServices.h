#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/core/API.h"
#include "api/core/ApiError.h"
#include "shell/ApiPage.h"
#include "ui/main/ScreenFactory.h"

namespace hv {
class Clock;
class NotificationCenter;
namespace app {
class Statusbar;
}
namespace connection {
class HelperTool;
}
}  // namespace hv

namespace hv::ui {

// The service's web pages the account screens open, and the key the link service knows each under.
using ApiPage = app::ApiPage;
inline std::string rawValue(ApiPage page) {
    return std::string(app::pageKey(page));
}

// Sign-in and account creation as the sign-in screen hands them on (the application delegate in the app).
class LoginSignupHandler {
  public:
    virtual ~LoginSignupHandler() = default;
    virtual void setInActivity(bool inActivity, bool silent) = 0;
    virtual void performLogin(const std::string& username, const std::string& password, bool resetDevices,
                              std::function<void(const api::Result<api::User>&)> onCompletion) = 0;
    virtual void createUser(const std::string& email, const std::string& password,
                            std::function<void(const api::VoidResult&)> onCompletion) = 0;
};

// What the sign-in, set-up, blocking and account screens reach of the application. made() fills every member
// the screen context allows from the application delegate; tests set the members themselves.
struct AccountServices {
    app::AppDelegate* delegate = nullptr;
    api::API* api = nullptr;
    Settings* settings = nullptr;
    connection::ConnectionManager* manager = nullptr;
    // The privileged helper's installer; none: the process-wide one.
    connection::HelperTool* helperTool = nullptr;
    const Clock* clock = nullptr;
    std::shared_ptr<app::Statusbar> statusbar;
    std::shared_ptr<LoginSignupHandler> loginHandler;
    std::function<std::optional<std::string>()> lastConnectionErrorMessage;
    // Disconnects and forgets the last connection error; the completion runs when the tunnel is down.
    std::function<void(std::function<void()> done)> disconnect;
    std::function<void()> checkForUpdates;
    // Refreshes the signed-in user from the service; nothing (and no completion) without a signed-in user.
    std::function<void(std::function<void(const api::Result<api::User>&)>)> updateUser;
    // Marks the user for a later fetch (after the account page may have changed it).
    std::function<void()> setReloadUser;
    // Opens a web page in the default browser, signed in when `authenticated`.
    std::function<void(ApiPage page, bool authenticated)> openPage;
    // A page's address for a link; empty when it cannot be built.
    std::function<std::string(ApiPage page)> linkUrl;
    // Installs the system VPN profile; the completion gets the error text, none on success.
    std::function<void(std::function<void(std::optional<std::string> error)>)> loadProfile;
    // Clears the "requires user interaction" mark of the account token's keychain item.
    std::function<void()> resetKeychainInteraction;
    NotificationCenter* center = nullptr;

    static AccountServices made(const ScreenContext& context);
    // The members a test left empty, filled with the process-wide instances.
    AccountServices withDefaults() const;

    api::API& apiOrShared() const;
    Settings& settingsOrShared() const;
    const Clock& clockOrSystem() const;
    NotificationCenter& centerOrDefault() const;
};

// The process-wide hooks for pages and links (the application installs its browser opener at start).
void setPageOpener(std::function<void(ApiPage, bool authenticated)> opener,
                   std::function<std::string(ApiPage)> linkUrl);

}  // namespace hv::ui
