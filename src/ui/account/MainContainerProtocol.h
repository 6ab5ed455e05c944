#pragma once

// The screen router as the account screens see it. The router's own library declares these; until it is in
// the tree the same declarations are made here, so the screens build either way.
#if __has_include("ui/main/MainContainerProtocol.h")
#include "ui/main/MainContainerProtocol.h"
#else

#include <optional>
#include <string>

#include "api/core/APIProtocol.h"
#include "api/model/User.h"

namespace hv::ui {

class MainContainerProtocol {
  public:
    virtual ~MainContainerProtocol() = default;
    virtual void updateView() = 0;
    virtual void showMainView() = 0;
    virtual void showViewFor(const api::User& user) = 0;
    virtual void showLoginView(const std::optional<std::string>& username,
                               const std::optional<std::string>& password, bool resetDevices) = 0;
    virtual void showMaximumDevicesView(const std::string& username, const std::string& password) = 0;
    virtual void showAllowKeychainAccessView() = 0;
};

// A screen that calls back into the router; the router sets mainContainer before showing it and the screen
// must not use it after the router is gone.
class MainContainerChild {
  public:
    virtual ~MainContainerChild() = default;
    MainContainerProtocol* mainContainer = nullptr;
};

// What the router hands to the screens it prepares before showing them.
class LoginScreenStarter {
  public:
    virtual ~LoginScreenStarter() = default;
    // Starts the sign-in with the given values, without a completion.
    virtual void performLogin(const std::string& username, const std::string& password,
                              bool resetDevices) = 0;
};

class MaximumDevicesCredentials {
  public:
    virtual ~MaximumDevicesCredentials() = default;
    virtual void setCredentials(const std::string& username, const std::string& password) = 0;
};

}  // namespace hv::ui

#endif
