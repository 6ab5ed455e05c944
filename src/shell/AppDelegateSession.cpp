// Sign-in with the stored token, the status refresh, the user refresh, default favourites and sign-out.
#include "analytics/AppEvents.h"
#include "analytics/ConnectionEvents.h"
#include "api/model/Caches.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Keychain.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"
#include "shell/NetworkProtection.h"

namespace hv::app {

namespace {
bool isKind(const api::ApiError& error, api::ResponseError::Kind kind) {
    return api::isResponseError(error, kind);
}
}  // namespace

// Both ways through here finish the launching state and show the start-up banner: at once without
// a usable token, or after the API's answer with one. Nothing waits for the login, so the launch
// stays in activity until onLoginWithToken runs.
void AppDelegate::loginWithKeychainData() {
    HV_LOG_VERBOSE("loginWithKeychainData()");
    setInActivity(true, false);
    const auto item = Keychain::get(tokenKeychainService);
    if (item && item->account != "test") {
        // Only the lengths of the two values are logged, which shows that the item is filled
        // without revealing it.
        HV_LOG_INFO("Device token found, trying to validate... " + std::to_string(item->account.size()) +
                    ", " + std::to_string(item->password.size()));
        std::weak_ptr<bool> alive = alive_;
        api_->login(item->account, item->password, [this, alive](api::Result<api::User> result) {
            if (alive.lock()) onLoginWithToken(result);
        });
        return;
    }
    finishLaunchActivity();
    if (env_.banners)
        env_.banners->show(
            {BannerZones::Zone::startup, settings_->currentChannelConfiguration().bannerZones._startup},
            nullptr);
}

// The launch is finished for a failed login too, or the application would stay in its launching
// state. Favourites and automatic connections come after that and need a signed-in user.
void AppDelegate::onLoginWithToken(const api::Result<api::User>& result) {
    if (!result.ok()) {
        handleDeviceRemoved(result.error());
        HV_LOG_ERROR("Device token validation failed: API error - " + api::describe(result.error()));
    }
    finishLaunchActivity();
    if (env_.banners)
        env_.banners->show(
            {BannerZones::Zone::startup, settings_->currentChannelConfiguration().bannerZones._startup},
            nullptr);
    if (!result.ok()) return;
    updateDefaultFavorites();
    // The start-up rule wins; without it the joined Wi-Fi network's rule applies at once.
    std::shared_ptr<AppLocation> startUpLocation;
    // The cast yields null when the stored choice is not a location, and the current network's
    // rule then applies as if no start-up rule were set.
    if (settings_->autoConnectOnStartup())
        startUpLocation = std::dynamic_pointer_cast<AppLocation>(settings_->startUpDefaultNetwork());
    if (startUpLocation) {
        analytics::ConnectionAttemptEvent(startUpLocation->connectionType(),
                                          analytics::ConnectionSource::autostart,
                                          startUpLocation->trackingInfo())
            .track();
        performConnect(startUpLocation, ConnectionInitiator::smartRule);
    } else if (env_.networkProtection) {
        env_.networkProtection->applyCurrentNetworkRule();
    }
}

// Sends at most one launch event. A missing clientFirstStart counts as a first start; otherwise
// the ordinary launch event needs an appLaunches above 1, so a value of 1 or a missing one sends
// nothing.
void AppDelegate::finishLaunchActivity() {
    if (defaults_->boolean("clientFirstStart").value_or(true)) {
        // The flag is cleared in the event's callback, not here, so until that has run the next
        // launch counts as the first again. The callback captures the defaults pointer instead of
        // this and therefore needs no alive check.
        UserDefaults* defaults = defaults_;
        analytics::ClientFirstStartEvent([defaults](bool) {
            defaults->set("clientFirstStart", false);
        }).track();
    } else if (defaults_->integer("appLaunches").value_or(0) > 1) {
        analytics::ApplicationLaunchedEvent().track();
    }
    removeActivity(AppActivity::launching);
    setInActivity(false, false);
}

// Tells whether a token is stored, and repairs the one state that must not last: a signed-in user
// without a token. Then it posts an error, signs out and returns false. With neither user nor
// token it just returns false.
bool AppDelegate::checkLoginData() {
    const bool exists = Keychain::exists(tokenKeychainService);
    if (!api_->user() || exists) return exists;
    center_->post(::hv::UI::errorOccured, nullptr, {{"text", std::string(checkLoginDataLastErrorText)}});
    performLogout();
    return false;
}

// Reacts to an unauthorized answer only, so callers may pass any error. The token goes before the
// sign-out request is sent; a connect asked for while that request is running is therefore already
// refused by checkLoginData.
void AppDelegate::handleDeviceRemoved(const api::ApiError& error) {
    if (!isKind(error, api::ResponseError::Kind::unauthorized)) return;
    if (env_.loginScreen) env_.loginScreen->setPendingErrorText(deviceLoggedOutText);
    Keychain::remove(tokenKeychainService);
    performLogout();
}

// Acts on the not-reachable kind alone. The issue flag is set in any case, but the popover opens
// only if no detached window is showing. Showing and the status button are allowed first, since
// either may have been switched off before.
void AppDelegate::handleNotReachable(const api::ApiError& error) {
    if (!isKind(error, api::ResponseError::Kind::notReachable)) return;
    setHasConnectionIssue(true);
    if (appStatusbar_ && !appStatusbar_->isDetachedWindowOpen()) {
        appStatusbar_->setCanShowPopover(true);
        appStatusbar_->setStatusButtonEnabled(true);
        appStatusbar_->showPopover();
    }
}

// The local clean-up waits for the API's answer but not for its success: a failed logout request
// is logged, and the tunnel, settings and token are still cleared.
void AppDelegate::performLogout() {
    if (appStatusbar_) appStatusbar_->showPopover();
    std::weak_ptr<bool> alive = alive_;
    api_->logout([this, alive](api::VoidResult result) {
        if (!alive.lock()) return;
        // Comes before the settings reset, and also raises the request number, so a connection
        // still being prepared for the old user does not start.
        performDisconnect();
        settings_->reset();
        Keychain::remove(tokenKeychainService);
        if (!result.ok())
            HV_LOG_ERROR("API logout done with error: " + api::describe(result.error()));
        else
            HV_LOG_DEBUG("API logout done: success");
    });
}

// Serves both the timer and the sign-in. The completion runs after a failure as well, and a
// failure leaves a running timer alone, so the next tick tries again.
void AppDelegate::updateStatus(const api::Result<api::Status>& result, std::function<void()> completion) {
    if (!result.ok()) {
        handleDeviceRemoved(result.error());
        setHasConnectionIssue(true);
        HV_LOG_ERROR("Could not get status: " + api::describe(result.error()));
    } else {
        setHasConnectionIssue(false);
        const auto& status = result.value();
        // An answer without a location keeps the one stored earlier.
        if (status.location) saveUserLocation(*status.location);
        // The facade's floor (60 s) and fallback for an interval that is not a number keep a hostile or
        // broken answer from hammering the service.
        const double interval = api::API::statusRefreshInterval(status);
        // The timer is replaced only when the interval changes. Two answers of 300 seconds keep
        // the running one; a following answer of 120 stops it and starts a new one. Restarting on
        // every answer would begin a new period each time.
        if (!statusTimer_ || statusTimerInterval_ != interval) {
            if (statusTimer_) statusTimer_->invalidate();
            std::weak_ptr<bool> alive = alive_;
            statusTimer_ = Timer::scheduled(
                env_.queue ? *env_.queue : MainQueue::shared(),
                std::chrono::duration_cast<Duration>(std::chrono::duration<double>(interval)), true,
                [this, alive](Timer& timer) {
                    // A repeating timer would go on firing after this object is gone, so it stops
                    // itself on the first tick that finds the weak pointer empty.
                    if (!alive.lock()) return timer.invalidate();
                    statusTimerCallback();
                });
            statusTimerInterval_ = interval;
        }
    }
    if (completion) completion();
}

// Sends two independent requests, and neither waits for the other. The user refresh passes no
// completion, so its outcome is announced by notification.
void AppDelegate::statusTimerCallback() {
    std::weak_ptr<bool> alive = alive_;
    api_->getStatus([this, alive](api::Result<api::Status> result) {
        if (alive.lock()) updateStatus(result);
    });
    updateUser();
}

void AppDelegate::saveUserLocation(const api::UserLocation& location) {
    defaults_->set("userLocation", location.toJson());
}

// Without a signed-in user this returns without calling the completion, so no caller may depend on
// being called back.
void AppDelegate::updateUser(std::function<void(const api::Result<api::User>&)> completion) {
    HV_LOG_VERBOSE("updateUser(onCompletion:)");
    if (!api_->user()) return;
    std::weak_ptr<bool> alive = alive_;
    api_->getCurrentUser(false, [this, alive, completion](api::Result<api::User> result) {
        if (!alive.lock()) return;
        // Runs for failed answers too, before the result is looked at.
        settings_->scheduleDIPProlongIfNeeded();
        // Handled here for all callers, so a completion that ignores errors still cannot miss a
        // removed device.
        if (!result.ok()) handleDeviceRemoved(result.error());
        // A completion takes over the result completely: neither the error nor the update
        // notification is posted then.
        if (completion) return completion(result);
        if (!result.ok())
            center_->post(::hv::UI::errorOccured, nullptr, {{"text", api::describe(result.error())}});
        else
            center_->post(::hv::UI::updateNecesaey);
    });
}

// Follows a not-found answer. It does nothing unless the refresh succeeded and the user's plan now
// has the lockClient feature, so an ordinary not-found error remains with the request that got it.
void AppDelegate::notFoundRefresh(const api::Result<api::User>& result) {
    if (!result.ok() || !result.value().subscription.hasFeature(api::FeatureId::lockClient)) return;
    if (!appStatusbar_ || !appStatusbar_->isDetachedWindowOpen()) {
        center_->post(::hv::UI::updateNecesaey);
    } else {
        appStatusbar_->setCanShowPopover(true);
        appStatusbar_->setStatusButtonEnabled(true);
        appStatusbar_->showPopover();
    }
}

// Runs after each sign-in but fills the favourites only while all four lists are empty. A single
// entry in one of them is enough to leave the user's own choice alone.
void AppDelegate::updateDefaultFavorites() {
    if (!settings_->favorites().all(LocationCategory::general).empty() ||
        !settings_->favorites().all(LocationCategory::streaming).empty() ||
        !settings_->favorites().all(LocationCategory::downloading).empty() ||
        !settings_->favorites().all(LocationCategory::dedictatedIP).empty())
        return;
    const auto user = api_->user();
    if (!user || user->subscription.hasFeature(api::FeatureId::lockClient)) {
        HV_LOG_DEBUG("Skiped default favorite call. User has no subscription.");
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    api_->getDefaultFavorites([this, alive](api::Result<api::FavoriteList> result) {
        if (!alive.lock()) return;
        // Only an unreachable service has a visible effect here; after other errors the lists stay
        // empty, and the next sign-in tries again.
        if (!result.ok()) return handleNotReachable(result.error());
        std::vector<api::CacheId> ids;
        // Favourites are added as ids, so each record goes into its cache first; an id without its
        // record could not be looked up there. The ids keep the order of the answer, and items
        // that are neither a server nor a country are skipped.
        for (const auto& item : result.value()) {
            if (const auto* server = std::get_if<std::shared_ptr<api::Server>>(&item)) {
                api::Caches::shared().servers().add(*server);
                ids.push_back((*server)->cacheId());
            } else if (const auto* country = std::get_if<std::shared_ptr<api::Country>>(&item)) {
                api::Caches::shared().countries().add(*country);
                ids.push_back((*country)->cacheId());
            }
        }
        settings_->favorites().add(ids);
    });
}

// The completion gets the result before anything else is done with it, so when it runs, the status
// and the default favourites have not been requested yet.
void AppDelegate::performLogin(const std::string& username, const std::string& password, bool resetDevices,
                               std::function<void(const api::Result<api::User>&)> completion) {
    HV_LOG_VERBOSE("performLogin(username:password:resetDevices:onCompletion:)");
    std::weak_ptr<bool> alive = alive_;
    api_->login(username, password, resetDevices, [this, alive, completion](api::Result<api::User> result) {
        if (!alive.lock()) return;
        if (completion) completion(result);
        if (!result.ok()) {
            if (!isKind(result.error(), api::ResponseError::Kind::rateLimited))
                handleNotReachable(result.error());
            HV_LOG_ERROR("API login done with error: " + api::describe(result.error()));
            return;
        }
        // The first status answer also starts the refresh timer, through updateStatus. The
        // favourites request below does not wait for it.
        api_->getStatus([this, alive](api::Result<api::Status> status) {
            if (alive.lock()) updateStatus(status);
        });
        updateDefaultFavorites();
        HV_LOG_DEBUG("API login done: success");
    });
}

}  // namespace hv::app
