/*
 * Builds the HTTP request that registers a WireGuard public key with a server. The port is read
 * from the server's configuration, url() joins it with a checked host name, and make() appends the
 * encoded key and the Basic credentials. Callers test the optional from url() before passing its
 * value to make(), which checks nothing itself.
 */
#include "vpncore/AddKeyRequest.h"

#include <cctype>
#include <limits>

#include "vpncore/WireguardKeyPair.h"

namespace hv::vpncore {
namespace {

bool isPlainDnsName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    for (const char c : name) {
        // std::isalnum is undefined for negative values, which a plain char can hold.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

}  // namespace

std::uint64_t AddKeyRequest::port(const VPNServer& server) {
    const auto configuration = server.vpnConfiguration();
    if (!configuration) return defaultPort;
    const auto text = configuration->port();
    if (!text) return defaultPort;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // "+8080" is read as 8080; a lone "+" ends here.
    if (digits.empty()) return defaultPort;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return defaultPort;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so the sum cannot wrap: 18446744073709551615 passes,
        // 18446744073709551616 gives the default port.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return defaultPort;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::string> AddKeyRequest::url(const std::string& dnsName, std::uint64_t port) {
    if (!isPlainDnsName(dnsName)) return std::nullopt;
    return "https://" + dnsName + ":" + std::to_string(port) + "/addKey";
}

std::string AddKeyRequest::percentEncodeQueryValue(std::string_view value) {
    return percentEncode(value, "/?");
}

std::string AddKeyRequest::basicAuthorization(const ApiAuth& auth) {
    return "Basic " + base64Encode(auth.user + ":" + auth.password);
}

HttpRequest AddKeyRequest::make(const std::string& url, const std::string& publicKeyBase64,
                                const ApiAuth& auth) {
    HttpRequest request;
    request.method = HttpMethod::get;
    request.url = url + "?pubkey=" + percentEncodeQueryValue(publicKeyBase64);
    request.headers.emplace_back("Authorization", basicAuthorization(auth));
    return request;
}

}  // namespace hv::vpncore
