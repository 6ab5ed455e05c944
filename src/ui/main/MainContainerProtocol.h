#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/core/APIProtocol.h"
#include "api/model/User.h"

namespace hv::ui {

// The screen router as its screens see it.
class MainContainerProtocol {
  public:
    // A reference to a router that lapses when the router goes. A step that resumes after a wait (a request's
    // answer) holds this, never the plain pointer: the popover deletes its router when it closes.
    class Weak {
      public:
        Weak() = default;
        // The router, or null once it is gone.
        MainContainerProtocol* get() const { return alive_.expired() ? nullptr : router_; }

      private:
        friend class MainContainerProtocol;
        Weak(MainContainerProtocol* router, std::weak_ptr<void> alive)
            : router_(router), alive_(std::move(alive)) {}
        MainContainerProtocol* router_ = nullptr;
        std::weak_ptr<void> alive_;
    };

    MainContainerProtocol() = default;
    // A copy is another router, with a lifetime of its own; assigning leaves the router's lifetime alone.
    MainContainerProtocol(const MainContainerProtocol&) {}
    MainContainerProtocol& operator=(const MainContainerProtocol&) { return *this; }
    virtual ~MainContainerProtocol() = default;

    Weak weak() { return Weak(this, alive_); }
    // A weak reference to `router`, which may be null.
    static Weak weak(MainContainerProtocol* router) { return router ? router->weak() : Weak(); }

    virtual void updateView() = 0;
    virtual void showMainView() = 0;
    virtual void showViewFor(const api::User& user) = 0;
    virtual void showLoginView(const std::optional<std::string>& username,
                               const std::optional<std::string>& password, bool resetDevices) = 0;
    virtual void showMaximumDevicesView(const std::string& username, const std::string& password) = 0;
    virtual void showAllowKeychainAccessView() = 0;

  protected:
    // Lapses every weak reference at once, for a router whose teardown starts in its own destructor.
    void retire() { alive_.reset(); }

  private:
    std::shared_ptr<void> alive_ = std::make_shared<char>(0);
};

// A screen that calls back into the router; the router sets mainContainer before showing it and the screen
// must not use it after the router is gone.
class MainContainerChild {
  public:
    virtual ~MainContainerChild() = default;
    MainContainerProtocol* mainContainer = nullptr;
};

// What the router hands to the screens it prepares before showing them (the screens live in other
// libraries and adopt these).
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

class ProtocolConfigurableScreen {
  public:
    virtual ~ProtocolConfigurableScreen() = default;
    virtual void configure(api::APIProtocol protocol) = 0;
};

}  // namespace hv::ui
