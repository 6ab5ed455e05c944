#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace hv {

// Where the detached window was left, in screen coordinates.
struct WindowPoint {
    double x = 0;
    double y = 0;

    // {"x": ..., "y": ...}; none for anything else.
    nlohmann::ordered_json toJson() const;
    static std::optional<WindowPoint> fromJson(const nlohmann::json& value);
    bool operator==(const WindowPoint&) const = default;
};

// The detached window's size.
struct WindowSize {
    double width = 0;
    double height = 0;

    // {"width": ..., "height": ...}; none for anything else.
    nlohmann::ordered_json toJson() const;
    static std::optional<WindowSize> fromJson(const nlohmann::json& value);
    bool operator==(const WindowSize&) const = default;
};

}  // namespace hv
