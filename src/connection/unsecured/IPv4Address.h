#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hv::connection {

// An IPv4 address with an order by its numeric value and the RFC 1918 private-range test.
class IPv4Address {
  public:
    // A dotted quad, else none.
    static std::optional<IPv4Address> parse(std::string_view text);
    // A literal known to be valid: an invalid one is a programming error and aborts.
    static IPv4Address literal(std::string_view text);
    explicit constexpr IPv4Address(std::uint32_t numericValue) : value_(numericValue) {}

    // a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d.
    std::uint32_t numericValue() const { return value_; }
    auto operator<=>(const IPv4Address&) const = default;

    // 10.0.0.0-10.255.255.255, 172.16.0.0-172.31.255.255, 192.168.0.0-192.168.255.255, ends included.
    bool isRFC1918() const;
    // 169.254.0.0/16.
    bool isLinkLocal() const { return (value_ >> 16) == 0xa9fe; }

  private:
    std::uint32_t value_;
};

}  // namespace hv::connection
