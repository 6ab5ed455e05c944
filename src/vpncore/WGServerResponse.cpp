/*
 * Decodes the key registration reply strictly: the first required field that is missing or has the
 * wrong type makes the whole result none, so a caller gets no half-filled response.
 */
#include "vpncore/WGServerResponse.h"

#include <nlohmann/json.hpp>

namespace hv::vpncore {
namespace {

bool readString(const nlohmann::json& json, const char* key, std::string& into) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<WGServerResponse> decodeWGServerResponse(std::string_view body) {
    // With exceptions turned off, malformed text yields a discarded value, which the object test
    // below refuses.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    WGServerResponse response;
    if (!readString(json, "status", response.status) || !readString(json, "server_key", response.serverKey) ||
        !readString(json, "peer_ip", response.peerIp) ||
        !readString(json, "peer_pubkey", response.peerPubkey)) {
        return std::nullopt;
    }
    const auto port = json.find("server_port");
    if (port == json.end() || !port->is_number_integer()) return std::nullopt;
    // A value such as 9223372036854775808 fits the parser's unsigned type but not the signed
    // field. Smaller values pass, since no port range is tested here.
    if (port->is_number_unsigned() && port->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    response.serverPort = port->get<std::int64_t>();
    // A missing key and a JSON null both leave serverIp empty.
    if (const auto ip = json.find("server_ip"); ip != json.end() && !ip->is_null()) {
        if (!ip->is_string()) return std::nullopt;
        response.serverIp = ip->get<std::string>();
    }
    const auto dns = json.find("dns_servers");
    if (dns == json.end() || !dns->is_array()) return std::nullopt;
    for (const auto& server : *dns) {
        if (!server.is_string()) return std::nullopt;
        response.dnsServers.push_back(server.get<std::string>());
    }
    return response;
}

}  // namespace hv::vpncore
