/*
 * Does arithmetic on pairs of byte counters, converts units to and from their text, and writes a
 * usage as JSON. Subtraction clamps to zero instead of wrapping, and the binary operators build
 * new values that take the current time by default.
 */
#include "foundation/Bandwidth.h"

#include <array>

#include <nlohmann/json.hpp>

namespace hv {
namespace {
// Indexed by the enumerator's integer value, so the order must match BandwidthUnit.
constexpr std::array<std::string_view, 9> kUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
// 2001-01-01 00:00:00 UTC, the reference date of the encoded form.
constexpr std::chrono::seconds kReferenceDate{978307200};
}  // namespace

std::string_view rawValue(BandwidthUnit unit) {
    return kUnits[static_cast<std::size_t>(unit)];
}

std::optional<BandwidthUnit> bandwidthUnitFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kUnits.size(); ++i) {
        if (kUnits[i] == text) return static_cast<BandwidthUnit>(i);
    }
    return std::nullopt;
}

BandwidthUsage BandwidthUsage::operator+(const BandwidthUsage& other) const {
    return BandwidthUsage(received + other.received, sent + other.sent);
}

BandwidthUsage BandwidthUsage::operator-(const BandwidthUsage& other) const {
    // One counter running backwards clears both: 500/80 minus 400/90 gives 0/0, not 100/0.
    if (received < other.received || sent < other.sent) return BandwidthUsage();
    return BandwidthUsage(received - other.received, sent - other.sent);
}

BandwidthUsage& BandwidthUsage::operator+=(const BandwidthUsage& other) {
    received += other.received;
    sent += other.sent;
    return *this;
}

BandwidthUsage& BandwidthUsage::operator-=(const BandwidthUsage& other) {
    // Same rule as the difference: a counter never wraps below zero.
    if (received < other.received || sent < other.sent) {
        received = sent = 0;
    } else {
        received -= other.received;
        sent -= other.sent;
    }
    return *this;
}

std::string BandwidthUsage::description() const {
    const auto since = std::chrono::duration<double>(date.time_since_epoch()) - kReferenceDate;
    // The ordered type keeps the insertion order; the plain json type would sort "date" first.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["received"] = received;
    out["sent"] = sent;
    out["date"] = since.count();
    return out.dump();
}

}  // namespace hv
