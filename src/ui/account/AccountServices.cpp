/*
 * Gathers what the account screens need from the application into one value of pointers and
 * callbacks. made() copies the context's pointers, wraps the delegate's operations in lambdas if
 * there is a delegate, and lets withDefaults() fill the callbacks that have a process-wide
 * fallback. The page opener and link builder are copied from shared hooks at that moment, so
 * setPageOpener() has to run before the services are made. Pointers that stay null are resolved at
 * each use by the accessors at the end.
 */
#include "ui/account/AccountServices.h"

#include <mutex>

#include "connection/ConnectionManager.h"
#include "foundation/Keychain.h"
#include "foundation/Settings.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "shell/AppDelegate.h"

namespace hv::ui {

namespace {

// Both functions are read and written under the mutex, so a reader never mixes an old opener with
// a new link builder.
struct PageHooks {
    std::mutex mutex;
    std::function<void(ApiPage, bool)> opener;
    std::function<std::string(ApiPage)> linkUrl;
};

// Created on first use and never deleted, so the hooks still exist for code that runs while
// statics are destroyed at exit.
PageHooks& pageHooks() {
    static PageHooks* const hooks = new PageHooks;
    return *hooks;
}

// The application delegate as the sign-in screen's handler.
class DelegateLoginHandler final : public LoginSignupHandler {
  public:
    // Keeps a reference only, so the delegate must outlive the handler and all services that share
    // it.
    explicit DelegateLoginHandler(app::AppDelegate& delegate) : delegate_(delegate) {}
    void setInActivity(bool inActivity, bool silent) override { delegate_.setInActivity(inActivity, silent); }
    void performLogin(const std::string& username, const std::string& password, bool resetDevices,
                      std::function<void(const api::Result<api::User>&)> onCompletion) override {
        delegate_.performLogin(username, password, resetDevices, std::move(onCompletion));
    }
    void createUser(const std::string& email, const std::string& password,
                    std::function<void(const api::VoidResult&)> onCompletion) override {
        // Account creation goes to the delegate's API directly, whereas login is carried out by
        // the delegate itself. onCompletion is called without a test, so it must not be empty.
        delegate_.api().createUser(
            email, password, [done = std::move(onCompletion)](api::VoidResult result) { done(result); });
    }

  private:
    app::AppDelegate& delegate_;
};

// The context's notification centre, where the context has one.
template <class Context>
NotificationCenter* centerOf(const Context& context) {
    // Decided at compile time: a context type without a center member still compiles and yields
    // null, which centerOrDefault() later turns into the default centre.
    if constexpr (requires { context.center; })
        return context.center;
    else
        return nullptr;
}

}  // namespace

void setPageOpener(std::function<void(ApiPage, bool)> opener, std::function<std::string(ApiPage)> linkUrl) {
    auto& hooks = pageHooks();
    std::lock_guard lock(hooks.mutex);
    hooks.opener = std::move(opener);
    hooks.linkUrl = std::move(linkUrl);
}

AccountServices AccountServices::made(const ScreenContext& context) {
    AccountServices services;
    services.delegate = context.delegate;
    services.api = context.api;
    services.settings = context.settings;
    services.manager = context.manager;
    services.center = centerOf(context);
    // Without a delegate the members set in this block stay empty, apart from an API given by the
    // context. Screens therefore test such callbacks before calling them. The lambdas hold the
    // bare pointer, so the delegate has to outlive the services.
    if (auto* delegate = context.delegate) {
        if (!services.api) services.api = &delegate->api();
        services.statusbar = delegate->appStatusbar();
        services.loginHandler = std::make_shared<DelegateLoginHandler>(*delegate);
        services.lastConnectionErrorMessage = [delegate] { return delegate->lastConnectionErrorMessage(); };
        services.disconnect = [delegate](std::function<void()> done) {
            // The optional text that performDisconnect() reports is dropped: done runs in either
            // case and is not told about it.
            delegate->performDisconnect([done = std::move(done)](const std::optional<std::string>&) {
                if (done) done();
            });
        };
        services.checkForUpdates = [delegate] { delegate->checkForUpdateAction(); };
        services.updateUser = [delegate](std::function<void(const api::Result<api::User>&)> completion) {
            delegate->updateUser(std::move(completion));
        };
        services.setReloadUser = [delegate] { delegate->reloadUser = true; };
    }
    return services.withDefaults();
}

// Works on a copy and replaces empty callbacks only, so calling it again on services from made(),
// as the account tab does, changes nothing.
AccountServices AccountServices::withDefaults() const {
    AccountServices services = *this;
    if (!services.loadProfile) {
        services.loadProfile = [manager =
                                    services.manager](std::function<void(std::optional<std::string>)> done) {
            // A null manager, or a core that is not a RealVpnCore, gives null here. The caller
            // then gets its error text before loadProfile returns, while the real core answers
            // through its own callback.
            auto* core =
                manager ? dynamic_cast<connection::RealVpnCore*>(&manager->vpnConnection()) : nullptr;
            if (!core) {
                done(std::string("no VPN core"));
                return;
            }
            core->core().loadProfile([done = std::move(done)](std::optional<vpncore::ConnectionError> error) {
                done(error ? std::optional<std::string>(error->description()) : std::nullopt);
            });
        };
    }
    if (!services.resetKeychainInteraction) {
        services.resetKeychainInteraction = [] {
            Keychain::resetRequiresUserInteraction(app::AppDelegate::tokenKeychainService);
        };
    }
    // The lock covers just the copying. The copied functions run later without it, so an opener
    // may itself call setPageOpener() without a deadlock.
    if (!services.openPage || !services.linkUrl) {
        auto& hooks = pageHooks();
        std::lock_guard lock(hooks.mutex);
        if (!services.openPage) {
            services.openPage = [opener = hooks.opener](ApiPage page, bool authenticated) {
                if (opener)
                    opener(page, authenticated);
                else
                    HV_LOG_WARNING(std::string("No browser opener for the page ") + rawValue(page));
            };
        }
        if (!services.linkUrl) {
            services.linkUrl = [resolve = hooks.linkUrl](ApiPage page) {
                return resolve ? resolve(page) : std::string();
            };
        }
    }
    return services;
}

// Null is resolved at each call and the member is left as it is, so code that reads api directly
// still sees null.
api::API& AccountServices::apiOrShared() const {
    return api ? *api : api::API::shared();
}
Settings& AccountServices::settingsOrShared() const {
    return settings ? *settings : Settings::shared();
}
NotificationCenter& AccountServices::centerOrDefault() const {
    return center ? *center : NotificationCenter::defaultCenter();
}
const Clock& AccountServices::clockOrSystem() const {
    return clock ? *clock : Clock::system();
}

}  // namespace hv::ui
