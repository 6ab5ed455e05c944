#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace hv {

// The application to launch after a connection is made (a start-up rule).
struct SavedApplication {
    std::string displayName;
    std::string bundleIdentifier;  // on Linux the desktop-entry id
    std::string icon;              // image bytes; empty when there is none

    // Keys "displayName", "bundleIdentifier", "icon" (the bytes in base64), all required.
    nlohmann::ordered_json toJson() const;
    static std::optional<SavedApplication> fromJson(const nlohmann::json& value);

    // Two records name the same application when their identifiers are equal.
    bool operator==(const SavedApplication& other) const {
        return bundleIdentifier == other.bundleIdentifier;
    }
};

}  // namespace hv
