/*
 * Merges the property groups of an event and delivers the result under two key schemes. track()
 * refreshes the groups first, then trackTracking() and trackFeedback() each walk the same merge
 * through forEachMergedProperty(), differing only in the key they store a value under. The groups
 * are shared between events, so what is sent reflects their state at the time of the walk. Calling
 * either sending step without updateGroups() first would send whatever the last refresh left.
 */
#include "analytics/TrackingEvent.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "analytics/EventChannel.h"
#include "analytics/FeedbackTracker.h"
#include "log/Log.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

namespace hv::analytics {
namespace {

// The generic lambda lets overload resolution pick name() for whichever of the two property enums
// the key holds.
std::string_view displayName(const TrackingEvent::PropertyKey& key) {
    return std::visit([](auto property) { return name(property); }, key);
}

std::optional<std::string_view> attributionKey(const TrackingEvent::PropertyKey& key) {
    return std::visit([](auto property) { return feedbackKey(property); }, key);
}

}  // namespace

// The environment group is fixed here, at construction, while the people group is looked up again
// at each refresh and walk. After TrackingGroups::setShared(), an existing event therefore keeps
// its old environment group but uses the new people group.
TrackingEvent::TrackingEvent(std::string name, Groups trackingGroups,
                             std::vector<CustomTrackingProperty> customProperties, Completion completionBlock)
    : defaultGroups_{TrackingGroups::shared()->environment},
      additionalGroups_(std::move(trackingGroups)),
      customGroup_(std::move(customProperties)),
      completionBlock_(std::move(completionBlock)) {
    event = std::move(name);
}

void TrackingEvent::track() {
    HV_LOG_VERBOSE("Event: " + className() + " sent");
    updateGroups();
    trackTracking();
    trackFeedback();
    if (completionBlock_) {
        // Moved out and cleared before the call, so a second track(), even one made from inside
        // the completion, does not call it again. The explicit nullptr is needed because a
        // moved-from std::function has an unspecified state.
        auto completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        completion(true);
    }
}

void TrackingEvent::updateGroups() {
    for (const auto& group : defaultGroups_) group->update();
    TrackingGroups::shared()->people->update();
    for (const auto& group : additionalGroups_) group->update();
    customGroup_.update();
}

void TrackingEvent::forEachMergedProperty(
    const std::function<void(PropertyKey, const nlohmann::json&)>& visit) const {
    auto walk = [&](const TrackingPropertyGroup::Properties& properties) {
        for (const auto& [property, value] : properties) visit(property, value);
    };
    for (const auto& group : defaultGroups_) {
        walk(group->eventProperties);
        walk(group->peopleProperties);
    }
    // Only the people properties of this group are merged; its event properties, if it has some,
    // are not visited.
    walk(TrackingGroups::shared()->people->peopleProperties);
    for (const auto& group : additionalGroups_) {
        walk(group->eventProperties);
        walk(group->peopleProperties);
    }
    // Walked last, so a custom property wins over a group property stored under the same text key.
    for (const auto* custom : {&customGroup_.eventProperties, &customGroup_.peopleProperties}) {
        for (const auto& [property, value] : *custom) visit(property, value);
    }
}

void TrackingEvent::trackTracking() {
    // Keyed assignment needs an object. Entries already present stay, unless a merged property has
    // the same display name.
    if (!properties.is_object()) properties = nlohmann::json::object();
    forEachMergedProperty([&](PropertyKey key, const nlohmann::json& value) {
        properties[std::string(displayName(key))] = value;
    });
    const auto channel = EventChannel::shared();
    // Without a channel the merged properties remain on the event, and track() still goes on to
    // the attribution sink.
    if (!channel) return;
    // The callback may run after this event is gone, on the channel's queue: it captures nothing.
    channel->submit(*this, [](std::optional<TrackingError> error) {
        if (error) HV_LOG_DEBUG(error->description);
    });
}

void TrackingEvent::trackFeedback() {
    nlohmann::json body = nlohmann::json::object();
    forEachMergedProperty([&](PropertyKey key, const nlohmann::json& value) {
        // Properties without an attribution key are left out of the body, which may end up an
        // empty object.
        if (const auto attribution = attributionKey(key)) body[std::string(*attribution)] = value;
    });
    FeedbackTracker::shared()->track(std::move(body));
}

nlohmann::json TrackingEvent::allProperties() const {
    nlohmann::json all = nlohmann::json::object();
    forEachMergedProperty([&](PropertyKey key, const nlohmann::json& value) {
        // For example, "App Name" is stored as "app_name", while "rid" has no attribution key and
        // stays "rid".
        all[std::string(attributionKey(key).value_or(displayName(key)))] = value;
    });
    return all;
}

std::string TrackingEvent::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. If demangling fails,
    // the mangled name is used instead.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string full = (status == 0 && demangled) ? demangled.get() : mangled;
    const auto colon = full.rfind("::");
    return colon == std::string::npos ? full : full.substr(colon + 2);
}

WallTime TrackingEvent::now() {
    return MainQueue::hasShared() ? MainQueue::shared().clock().now() : Clock::system().now();
}

void TrackingEvent::incrementCounter(const char* key) {
    auto& defaults = UserDefaults::standard();
    // Reading and writing are separate steps: two threads could both read 4 and both store 5,
    // which is why counters rely on the main-thread rule.
    defaults.set(key, defaults.integer(key).value_or(0) + 1);
}

}  // namespace hv::analytics
