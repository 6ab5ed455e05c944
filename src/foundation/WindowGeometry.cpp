/*
 * Converts the window's position and size to and from JSON objects, with both readers sharing one
 * check that the two members exist and are numbers.
 */
#include "foundation/WindowGeometry.h"

namespace hv {
namespace {
// Gives both numbers or none, so a half-readable object never yields a partly filled value.
// Integers are accepted and converted to double, and additional members are ignored.
std::optional<std::pair<double, double>> twoNumbers(const nlohmann::json& value, const char* first,
                                                    const char* second) {
    if (!value.is_object()) return std::nullopt;
    const auto a = value.find(first);
    const auto b = value.find(second);
    // Each end() test must come before the type test, because an iterator at the end cannot be
    // dereferenced.
    if (a == value.end() || !a->is_number() || b == value.end() || !b->is_number()) return std::nullopt;
    return std::pair{a->get<double>(), b->get<double>()};
}
}  // namespace

nlohmann::ordered_json WindowPoint::toJson() const {
    // An ordered object keeps insertion order, so x is written before y.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["x"] = x;
    out["y"] = y;
    return out;
}

std::optional<WindowPoint> WindowPoint::fromJson(const nlohmann::json& value) {
    const auto numbers = twoNumbers(value, "x", "y");
    if (!numbers) return std::nullopt;
    return WindowPoint{numbers->first, numbers->second};
}

nlohmann::ordered_json WindowSize::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["width"] = width;
    out["height"] = height;
    return out;
}

std::optional<WindowSize> WindowSize::fromJson(const nlohmann::json& value) {
    const auto numbers = twoNumbers(value, "width", "height");
    if (!numbers) return std::nullopt;
    return WindowSize{numbers->first, numbers->second};
}

}  // namespace hv
