#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "analytics/TrackingProperty.h"

namespace hv::analytics {

// A set of standard properties shared by many events: what describes the event (eventProperties) and what
// describes the user and the installation (peopleProperties). update() recomputes them from the current
// state just before an event that carries the group is sent. Values are texts, integers or Booleans; an
// absent value is never stored.
class TrackingPropertyGroup {
  public:
    using Properties = std::map<TrackingProperty, nlohmann::json>;

    virtual ~TrackingPropertyGroup() = default;

    Properties eventProperties;
    Properties peopleProperties;

    // Recomputes the group's keys; the base group has none.
    virtual void update() {}

    // Creates a group and computes its values once, so it holds current values from the start.
    template <class Group, class... Args>
    static std::shared_ptr<Group> make(Args&&... args) {
        auto group = std::make_shared<Group>(std::forward<Args>(args)...);
        group->update();
        return group;
    }

  protected:
    enum class Maps : int { event = 0, people = 1, both = 2 };
    // Stores the value in the chosen maps; none removes the key there.
    void set(TrackingProperty property, std::optional<nlohmann::json> value, Maps maps);
};

}  // namespace hv::analytics
