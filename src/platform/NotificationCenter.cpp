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

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: shared instances that observe it may still drop their tokens during exit.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        entry_ = std::move(other.entry_);
        other.center_ = nullptr;
    }
    return *this;
}

void NotificationCenter::Token::reset() {
    if (entry_ && center_) center_->remove(entry_);
    entry_.reset();
    center_ = nullptr;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          Handler handler) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        observers_.push_back(observer);
    }
    return Token(this, observer);
}

void NotificationCenter::remove(const std::shared_ptr<void>& entry) {
    auto observer = std::static_pointer_cast<Observer>(entry);
    observer->active.store(false);
    std::lock_guard lock(mutex_);
    std::erase(observers_, observer);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = observers_;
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
