#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace hv::analytics {

// An analytics event as the analytics queue takes it: a name, a country, the project token (written by the
// client that queues it) and the properties (texts, numbers, Booleans, and lists or objects of these).
class BaseClientEvent {
  public:
    BaseClientEvent() = default;
    virtual ~BaseClientEvent() = default;

    std::string event;
    std::string country;
    nlohmann::json properties = nlohmann::json::object();
    std::string token;

    // What is queued and uploaded: {"event": name, "properties": properties plus "$app_bundle_identifier"
    // (left out when the bundle has no identifier), "token" and "country"}.
    nlohmann::json dictionary() const;
};

}  // namespace hv::analytics
