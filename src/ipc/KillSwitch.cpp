/*
 * Turns the server list into JSON text and back. Decoding is all or nothing: the first bad entry
 * ends it with an error, so a caller gets either a fully checked list, possibly empty, or no
 * addresses.
 */
#include "ipc/KillSwitch.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

namespace hv::ipc {
namespace {

bool isAddress(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

std::string encodeKillSwitchServers(const std::vector<std::string>& addresses) {
    return nlohmann::json(addresses).dump();
}

std::variant<std::vector<std::string>, std::string> decodeKillSwitchServers(std::string_view data) {
    const auto json = nlohmann::json::parse(data, nullptr, false);
    // Text that fails to parse gives a discarded value, which is not an array either.
    if (!json.is_array()) return std::string("the server list is not a JSON array");
    if (json.size() > killSwitchMaximumServers) return std::string("the server list is too long");
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (!json[i].is_string() || !isAddress(json[i].get<std::string>())) {
            return "server " + std::to_string(i) + " is not an IP address";
        }
        addresses.push_back(json[i].get<std::string>());
    }
    return addresses;
}

}  // namespace hv::ipc
