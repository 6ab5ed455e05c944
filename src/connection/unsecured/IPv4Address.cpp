/*
 * Parses dotted IPv4 text into host-order numbers and checks addresses against the private ranges
 * by comparing them.
 */
#include "connection/unsecured/IPv4Address.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

namespace hv::connection {

std::optional<IPv4Address> IPv4Address::parse(std::string_view text) {
    in_addr address{};
    // inet_pton takes only the four-part dotted decimal form.
    if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
    return IPv4Address(ntohl(address.s_addr));
}

// For constants only: text that does not parse ends the process.
IPv4Address IPv4Address::literal(std::string_view text) {
    auto address = parse(text);
    if (!address) std::abort();
    return *address;
}

bool IPv4Address::isRFC1918() const {
    static const IPv4Address ranges[][2] = {
        {literal("10.0.0.0"), literal("10.255.255.255")},
        {literal("172.16.0.0"), literal("172.31.255.255")},
        {literal("192.168.0.0"), literal("192.168.255.255")},
    };
    for (const auto& range : ranges) {
        if (range[0] <= *this && *this <= range[1]) return true;
    }
    return false;
}

}  // namespace hv::connection
