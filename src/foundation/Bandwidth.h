#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace hv {

// Units of powers of 1000 bytes; the kilobyte is "kB", every other unit in capitals.
enum class BandwidthUnit : int { b = 0, kb, mb, gb, tb, pb, eb, zb, yb };

std::string_view rawValue(BandwidthUnit unit);
// Exact match of a raw value; "KB" makes nothing.
std::optional<BandwidthUnit> bandwidthUnitFromRawValue(std::string_view text);

// Bytes received and sent, stamped with the time the value was made.
struct BandwidthUsage {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    WallTime date;

    BandwidthUsage(std::uint64_t received = 0, std::uint64_t sent = 0, WallTime date = Clock::system().now())
        : received(received), sent(sent), date(date) {}

    static BandwidthUsage zero() { return BandwidthUsage(); }

    // Equal counters are equal usages, whatever their dates.
    bool operator==(const BandwidthUsage& other) const {
        return received == other.received && sent == other.sent;
    }
    // A new usage dated now.
    BandwidthUsage operator+(const BandwidthUsage& other) const;
    // A new usage dated now; zero when either counter went backwards.
    BandwidthUsage operator-(const BandwidthUsage& other) const;
    // In place: the counters change, the date stays.
    BandwidthUsage& operator+=(const BandwidthUsage& other);
    BandwidthUsage& operator-=(const BandwidthUsage& other);

    // {"received":..,"sent":..,"date":<seconds since 2001-01-01 00:00:00 UTC>}
    std::string description() const;
};

}  // namespace hv
