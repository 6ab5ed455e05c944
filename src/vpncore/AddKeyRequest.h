#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpRequest.h"
#include "vpncore/HalvaneVpn.h"
#include "vpncore/VPNServer.h"

namespace hv::vpncore {

// The WireGuard key registration at a server's "/addKey".
struct AddKeyRequest {
    static constexpr std::uint64_t defaultPort = 1337;

    // The `port` of the server's configuration as an unsigned decimal ("+" allowed, fits 64 bits), else 1337.
    static std::uint64_t port(const VPNServer& server);
    // "https://<dnsName>:<port>/addKey"; none when the host name is not a plain DNS name (it comes from the
    // API and must not be able to add a user, a path or a query to the URL).
    static std::optional<std::string> url(const std::string& dnsName, std::uint64_t port);
    // A URL query value in which, besides what a query never allows, each of ":#[]@!$&'()*+,;=" is
    // escaped: "+" becomes %2B, "=" becomes %3D, "/" stays.
    static std::string percentEncodeQueryValue(std::string_view value);
    // "Basic " + base64 of "user:password".
    static std::string basicAuthorization(const ApiAuth& auth);
    // GET <url>?pubkey=<encoded base64 key> with the Authorization header; no body.
    static HttpRequest make(const std::string& url, const std::string& publicKeyBase64, const ApiAuth& auth);
};

}  // namespace hv::vpncore
