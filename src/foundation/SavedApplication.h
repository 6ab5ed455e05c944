#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv {

// The application to launch after a connection is made (a start-up rule).
struct SavedApplication {
    std::string displayName;
    std::string bundleIdentifier;  // the desktop-entry id
    std::string icon;              // image bytes (PNG); empty when there is none

    // A binary property list: a dictionary of "displayName" and "bundleIdentifier" (strings) and "icon"
    // (data), in that order.
    std::string propertyList() const;
    // From a property list (binary or XML) of that form; none when a key is missing or of another type.
    static std::optional<SavedApplication> fromPropertyList(std::string_view propertyList);

    // Two records name the same application when their identifiers are equal.
    bool operator==(const SavedApplication& other) const {
        return bundleIdentifier == other.bundleIdentifier;
    }
};

}  // namespace hv
