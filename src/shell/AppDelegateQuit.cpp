// Menu actions, becoming active, sleep and wake, remote-notification answers, and the quit gate.
#include <cstdio>

#include "analytics/InteractionEvents.h"
#include "api/core/API.h"
#include "api/model/Caches.h"
#include "foundation/AppNotificationName.h"
#include "log/Log.h"
#include "shell/AppDelegate.h"

namespace hv::app {

// The click is tracked even when there is no status bar object to open the window. The account
// action takes the same route with page 1 instead of 0.
void AppDelegate::showPreferencesAction() {
    HV_LOG_VERBOSE("showPreferencesAction(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::settings).track();
    if (appStatusbar_) appStatusbar_->showPreferences(0);
}

void AppDelegate::showAccountAction() {
    HV_LOG_VERBOSE("showAccountAction(_:)");
    analytics::ObjectClickedEvent(analytics::ObjectClickedSource::myAccount).track();
    if (appStatusbar_) appStatusbar_->showPreferences(1);
}

void AppDelegate::checkForUpdateAction() {
    HV_LOG_VERBOSE("checkForUpdateAction(_:)");
    if (env_.updater) env_.updater->checkForUpdates();
}

void AppDelegate::showFeedbackDialog() {
    HV_LOG_VERBOSE("showFeedbackDialog(_:)");
    // One window at a time: the opener brings an open one up and builds a new one only after a close.
    if (env_.showFeedbackWindow) env_.showFeedbackWindow();
}

void AppDelegate::showFaqAction() {
    HV_LOG_VERBOSE("showFaqAction(_:)");
    if (env_.openPage) env_.openPage(ApiPage::faq);
}

void AppDelegate::showHelpAction() {
    HV_LOG_VERBOSE("showHelpAction(_:)");
    if (env_.openPage) env_.openPage(ApiPage::helpGuides);
}

// Without a user the answer is false, so the entry is hidden only for a signed-in free user.
bool AppDelegate::shouldHideReferAFriend() const {
    const auto user = api_->user();
    return user && user->isFree();
}

// Fetches the user again only when reloadUser was set before the application came to the front.
// The flag is cleared by the answer, successful or not, and the activity state set before the
// request ends there as well.
void AppDelegate::applicationDidBecomeActive() {
    HV_LOG_VERBOSE("applicationDidBecomeActive(_:)");
    if (!reloadUser) return;
    setInActivity(true, false);
    std::weak_ptr<bool> alive = alive_;
    api_->getCurrentUser(true, [this, alive](api::Result<api::User>) {
        if (!alive.lock()) return;
        reloadUser = false;
        setInActivity(false, false);
    });
}

void AppDelegate::willEnterSleep() {
    HV_LOG_VERBOSE("willEnterSleep()");
}

void AppDelegate::didWakeFromSleep() {
    HV_LOG_VERBOSE("didWakeFromSleep()");
}

void AppDelegate::didRegisterForRemoteNotifications(const std::vector<unsigned char>& deviceToken) {
    HV_LOG_VERBOSE("application(_:didRegisterForRemoteNotificationsWithDeviceToken:)");
    std::string hex;
    // Room for two hex digits and the terminating zero. The bytes 10 and 255 become "0a" and "ff";
    // the padding keeps the text at exactly two characters per byte.
    char digits[3];
    for (unsigned char byte : deviceToken) {
        std::snprintf(digits, sizeof digits, "%02hhx", byte);
        hex += digits;
    }
    HV_LOG_DEBUG("Registered for push notifications: " + hex);
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string& error) {
    HV_LOG_VERBOSE("application(_:didFailToRegisterForRemoteNotificationsWithError:)");
    HV_LOG_ERROR("Failed to register for remote notifications: " + error);
}

// The quit that may be refused. It ends in answerTermination on each path: with false when the
// user declines, or with true after the disconnect and the flush. Until then terminationPending_
// turns away repeated quit requests.
void AppDelegate::applicationShouldTerminate() {
    if (terminationPending_) return;  // one question and one flush per quit
    terminationPending_ = true;
    // With no tunnel up there is nothing to ask about, so only the flush is left.
    if (!env_.connection || !env_.connection->isCurrentlyConnected()) return flushAndTerminate();
    std::weak_ptr<bool> alive = alive_;
    auto answered = [this, alive](int response) {
        // A quit nobody was asked about took over meanwhile.
        if (!alive.lock() || mustTerminate_) return;
        // Any other choice is a refusal. It clears terminationPending_, so the next quit asks
        // again.
        if (response != QuitAlertPresenter::disconnectAndQuit) return answerTermination(false);
        if (env_.userNotifications) env_.userNotifications->removeAllDeliveredNotifications();
        // An error from the disconnect is logged but does not stop the quit, which the user has
        // already confirmed.
        performDisconnect([this, alive](const std::optional<std::string>& error) {
            if (!alive.lock()) return;
            if (error) HV_LOG_DEBUG(*error);
            flushAndTerminate();
        });
    };
    // With nowhere to ask (no window), quitting goes on as if "Disconnect & Quit" was chosen.
    if (env_.quitAlert) return env_.quitAlert->show(answered);
    MainQueue& queue = env_.queue ? *env_.queue : MainQueue::shared();
    // Posted instead of called, so the disconnect starts only after this function has returned, as
    // it would with an alert.
    queue.post([answered] { answered(QuitAlertPresenter::disconnectAndQuit); });
}

// The quit without a question. Setting both flags makes a question that is still open ineffective
// and keeps applicationShouldTerminate from starting another. A second call returns at once, so
// there is one cap timer.
void AppDelegate::applicationMustTerminate() {
    if (mustTerminate_) return;
    HV_LOG_VERBOSE("applicationMustTerminate()");
    mustTerminate_ = true;
    terminationPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = env_.queue ? *env_.queue : MainQueue::shared();
    // Started before the disconnect so that the cap covers it as well as the flush. When
    // everything finishes earlier, terminated_ is already set and the timer does nothing.
    queue.postAfter(env_.unaskedQuitCap, [this, alive] {
        if (!alive.lock() || terminated_) return;
        HV_LOG_ERROR("Quit: the disconnect did not finish in time; quitting anyway");
        answerTermination(true);
    });
    if (!env_.connection || !env_.connection->isCurrentlyConnected()) return flushAndTerminate();
    if (env_.userNotifications) env_.userNotifications->removeAllDeliveredNotifications();
    performDisconnect([this, alive](const std::optional<std::string>& error) {
        if (!alive.lock()) return;
        if (error) HV_LOG_DEBUG(*error);
        flushAndTerminate();
    });
}

// Two callbacks race here, the cap and the flush's answer, and whichever comes first sets the
// shared flag and ends the application. The flag belongs to this one call, so a second flush has
// its own race, and answerTermination drops the later result.
void AppDelegate::flushAndTerminate() {
    // The flush waits on two uploads; a collector that never answers must not keep the application from
    // ending. Whatever did not leave stays stored and goes with the next run.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = env_.queue ? *env_.queue : MainQueue::shared();
    queue.postAfter(env_.quitFlushCap, [this, alive, answered] {
        if (!alive.lock() || *answered) return;
        *answered = true;
        HV_LOG_DEBUG("Analytics flush did not finish in time; quitting with the events stored");
        answerTermination(true);
    });
    // Upload errors are only logged and do not hold up the quit. The answer is posted to the queue
    // the cap timer uses, so the flag is tested and set there in both callbacks.
    tracker_->flush([this, alive, answered, queue = &queue](std::vector<analytics::TrackingError> errors) {
        for (const auto& error : errors) HV_LOG_DEBUG(error.description);
        queue->post([this, alive, answered] {
            if (!alive.lock() || *answered) return;
            *answered = true;
            answerTermination(true);
        });
    });
}

// The only place that replies to the system. A refusal may be given again and again, but true only
// once: if the cap has already answered, the flush's later true returns here without a second
// reply.
void AppDelegate::answerTermination(bool terminate) {
    // Once the application may end, nothing turns that back (a second flush, a late answer).
    if (terminated_ || (!terminate && mustTerminate_)) return;
    terminated_ = terminate;
    // After a refusal this opens the way for the next quit request. The state is updated before
    // the reply, since the reply may end the application.
    terminationPending_ = false;
    if (env_.replyToApplicationShouldTerminate) env_.replyToApplicationShouldTerminate(terminate);
}

void AppDelegate::applicationWillTerminate() {
    HV_LOG_VERBOSE("applicationWillTerminate(_:)");
    // Writes out what the list and connect requests collected in the caches during the run.
    api::Caches::shared().save();
}

}  // namespace hv::app
