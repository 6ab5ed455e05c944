#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv::ipc {

// The most VPN server addresses one kill-switch request may name.
inline constexpr std::size_t killSwitchMaximumServers = 4096;

// The VPN server addresses the kill switch lets through, as the request carries them: a JSON array of texts.
std::string encodeKillSwitchServers(const std::vector<std::string>& addresses);
// Decodes and checks the list: at most killSwitchMaximumServers entries, each an IPv4 or IPv6 address in its
// plain text form (nothing else may reach the firewall rules). The error names the refused entry by position.
std::variant<std::vector<std::string>, std::string> decodeKillSwitchServers(std::string_view data);

}  // namespace hv::ipc
