#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::vpncore {

// The JSON reply of a server's "/addKey".
struct WGServerResponse {
    std::string status;
    std::string serverKey;  // the server's WireGuard public key, base64
    std::int64_t serverPort = 0;
    std::optional<std::string> serverIp;
    std::string peerIp;  // this client's tunnel address
    std::string peerPubkey;
    std::vector<std::string> dnsServers;
};

// Every key but "server_ip" is required with its JSON type; keys not listed are ignored.
std::optional<WGServerResponse> decodeWGServerResponse(std::string_view body);

}  // namespace hv::vpncore
