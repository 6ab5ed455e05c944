/*
 * Delivers named notifications to registered handlers on the posting thread. The center and its
 * tokens meet in a State: the center owns it, while a token refers to it weakly and so does not
 * keep it alive. post() copies the observer list under the mutex and calls the handlers after
 * releasing it, so a handler may itself post, add or remove observers without deadlock.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace hv {

struct NotificationCenter::Observer {
    std::string name;
    const void* object;
    Handler handler;
    std::atomic<bool> active{true};
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;

    void remove(const std::shared_ptr<void>& entry) {
        auto observer = std::static_pointer_cast<Observer>(entry);
        // Cleared before the list changes, because a delivery under way works from its own copy of
        // the list and learns of the removal only through this flag.
        observer->active.store(false);
        std::lock_guard lock(mutex);
        std::erase(observers, observer);
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: shared instances that observe it may still drop their tokens during exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        // Removes the observer this token held so far; otherwise it would stay registered with no
        // token to remove it.
        reset();
        center_ = std::move(other.center_);
        entry_ = std::move(other.entry_);
        other.center_.reset();
    }
    return *this;
}

void NotificationCenter::Token::reset() {
    if (entry_) {
        // Locking the weak pointer keeps the State alive until remove() returns, even if the
        // center is destroyed meanwhile.
        if (auto center = center_.lock()) center->remove(entry_);
    }
    entry_.reset();
    center_.reset();
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Handler handler) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(state_->mutex);
        state_->observers.push_back(observer);
    }
    return Token(state_, observer);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(state_->mutex);
        // The copied pointers keep observers alive through the loop, even one whose handler drops
        // its own token. An observer added by a handler is not in this copy and first hears the
        // next post.
        snapshot = state_->observers;
    }
    for (const auto& observer : snapshot) {
        if (!observer->active.load()) continue;
        if (!observer->name.empty() && observer->name != notification.name) continue;
        if (observer->object && observer->object != notification.object) continue;
        observer->handler(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object,
                              std::map<std::string, std::any> userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

}  // namespace hv
