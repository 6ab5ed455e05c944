#pragma once

#include <algorithm>
#include <any>
#include <functional>
#include <memory>
#include <vector>

namespace hv::api {

// Something that can be handed a datum; an Event hands it a value of its own data type.
class Invocable {
  public:
    virtual ~Invocable() = default;
    virtual void invoke(const std::any& data) = 0;
};

// A registration that can be undone.
class Disposable {
  public:
    virtual ~Disposable() = default;
    virtual void dispose() = 0;
};

template <class T>
class Event;

// One subscriber of an Event: a weak reference to the target (so the event never keeps it alive) and a
// strong one to the event (so the registration keeps the event alive until it is disposed of).
template <class Target, class T>
class EventHandlerWrapper final : public Invocable,
                                  public Disposable,
                                  public std::enable_shared_from_this<EventHandlerWrapper<Target, T>> {
  public:
    // Given the target, the function that takes the datum.
    using Handler = std::function<std::function<void(const T&)>(Target&)>;

    EventHandlerWrapper(std::weak_ptr<Target> target, Handler handler, std::shared_ptr<Event<T>> event)
        : target(std::move(target)), handler(std::move(handler)), event(std::move(event)) {}

    // Does nothing once the target is gone.
    void invoke(const std::any& data) override {
        const auto subscriber = target.lock();
        if (!subscriber) return;
        handler (*subscriber)(std::any_cast<const T&>(data));
    }
    // Removes this registration from its event, keeping the order of the others.
    void dispose() override {
        // The event's list may hold the last reference to this registration, and this one the last to the
        // event: both stay until the removal is done.
        const auto self = this->shared_from_this();
        const auto owner = event;
        owner->remove(this);
    }

    std::weak_ptr<Target> target;
    Handler handler;
    std::shared_ptr<Event<T>> event;
};

// A typed event with weakly held subscribers. Raised and changed on its caller's thread; no lock. Create it
// with std::make_shared: registrations refer back to it.
template <class T>
class Event : public std::enable_shared_from_this<Event<T>> {
  public:
    // Hands `data` to every registration present when the call starts, in registration order. A registration
    // whose target has gone stays registered (only dispose() removes one) and does nothing.
    void raise(const T& data) {
        const auto handlers = eventHandlers;
        const std::any datum = data;
        for (const auto& registration : handlers) registration->invoke(datum);
    }

    template <class Target>
    std::shared_ptr<Disposable> addHandler(const std::shared_ptr<Target>& target,
                                           typename EventHandlerWrapper<Target, T>::Handler handler) {
        auto wrapper = std::make_shared<EventHandlerWrapper<Target, T>>(target, std::move(handler),
                                                                        this->shared_from_this());
        eventHandlers.push_back(wrapper);
        return wrapper;
    }

    std::vector<std::shared_ptr<Invocable>> eventHandlers;

  private:
    template <class, class>
    friend class EventHandlerWrapper;

    void remove(const Invocable* registration) {
        eventHandlers.erase(std::remove_if(eventHandlers.begin(), eventHandlers.end(),
                                           [&](const auto& entry) { return entry.get() == registration; }),
                            eventHandlers.end());
    }
};

}  // namespace hv::api
