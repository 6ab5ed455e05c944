/*
 * Limits outgoing traffic to loopback, the tunnel, the VPN server and, on request, the local
 * networks. apply() reads the interface addresses through the ip tool, turns them into networks,
 * writes them into a ruleset and loads that with nft. The local networks are a snapshot taken at
 * that moment, so a network joined later is not let through until apply() runs again. runScript()
 * also serves callers with scripts of their own.
 */
#include "helper/LeakProtection.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "helper/Command.h"

namespace hv::helper {
namespace {

// The network an address/prefix belongs to, host bits cleared; none when it does not parse.
std::optional<std::string> networkOf(const std::string& address, int prefix) {
    const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
    const int bits = family == AF_INET ? 32 : 128;
    unsigned char bytes[16] = {};
    if (prefix < 0 || prefix > bits || ::inet_pton(family, address.c_str(), bytes) != 1) return std::nullopt;
    for (int bit = prefix; bit < bits; ++bit)
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
    char text[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, bytes, text, sizeof(text))) return std::nullopt;
    return std::string(text) + "/" + std::to_string(prefix);
}

std::string family(const std::string& address) {
    return address.find(':') == std::string::npos ? "ip" : "ip6";
}

}  // namespace

std::string LeakProtection::ruleset(const std::string& serverAddress,
                                    const std::vector<std::string>& localNetworks,
                                    const std::string& tunnelDevice) {
    // Declaring the table first makes the delete valid when there is none: the file replaces it atomically.
    std::string script = std::string("table inet ") + tableName + "\ndelete table inet " + tableName +
                         "\ntable inet " + tableName + " {\n  chain output {\n" +
                         "    type filter hook output priority 0; policy accept;\n" +
                         "    oifname \"lo\" accept\n" + "    oifname \"" + tunnelDevice + "\" accept\n" +
                         // Where the kernel's IPsec carries the tunnel (a machine's own charon) there is no
                         // device: what goes into an SA whose far end is the server is the tunnel's.
                         "    ipsec out " + family(serverAddress) + " daddr " + serverAddress + " accept\n" +
                         "    " + family(serverAddress) + " daddr " + serverAddress + " accept\n";
    // These accepts must stand before the final drop, because nft takes the rules of a chain in
    // order.
    for (const auto& network : localNetworks) {
        script += "    " + family(network) + " daddr " + network + " accept\n";
    }
    // The chain's policy is accept, so this last rule does the blocking; its counter shows how
    // many packets it stopped.
    script += "    counter drop\n  }\n}\n";
    return script;
}

std::vector<std::string> LeakProtection::localNetworks(const std::string& tunnelDevice) const {
    std::vector<std::string> networks;
    const auto result = Command(options_.tools.ip, {"-j", "address", "show"}).run();
    // Without a readable address list no local network is let through, so a failure here makes the
    // rules stricter, not looser.
    if (!result || !result->succeeded()) return networks;
    // With exceptions turned off, bad JSON gives a discarded value, which the array check below
    // turns away.
    const auto json = nlohmann::json::parse(result->standardOutput, nullptr, false);
    if (!json.is_array()) return networks;
    for (const auto& link : json) {
        const auto name = link.value("ifname", std::string());
        // The tunnel device needs no entry, as the ruleset accepts it by name.
        if (name.empty() || name == "lo" || name == tunnelDevice || !link.contains("addr_info")) continue;
        for (const auto& address : link["addr_info"]) {
            const auto local = address.value("local", std::string());
            // A missing prefix becomes -1, which networkOf() refuses, so the address is skipped.
            const int prefix = address.value("prefixlen", -1);
            if (const auto network = networkOf(local, prefix)) networks.push_back(*network);
        }
    }
    return networks;
}

std::optional<std::string> LeakProtection::runScript(const std::filesystem::path& nft,
                                                     const std::string& script) {
    // A root-only file of our own: nft reads the whole script as one transaction.
    std::string path = (std::filesystem::temp_directory_path() / "hv-leak-XXXXXX").string();
    // mkstemp() fills in the X characters in place, so path names the real file from here on.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return std::string("cannot write the nftables script");
    ::close(fd);
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before nft opens it.
    std::ofstream(path, std::ios::trunc) << script;
    const auto result = Command(nft, {"-f", path}, std::chrono::milliseconds(5000)).run();
    ::unlink(path.c_str());
    if (!result) return "cannot run " + nft.string();
    if (!result->succeeded()) return "nft failed: " + textFromOutput(result->standardError);
    return std::nullopt;
}

std::optional<std::string> LeakProtection::apply(const std::string& serverAddress, bool excludeLocalNetworks,
                                                 const std::string& tunnelDevice) {
    const auto local = excludeLocalNetworks ? localNetworks(tunnelDevice) : std::vector<std::string>{};
    return runScript(options_.nft, ruleset(serverAddress, local, tunnelDevice));
}

void LeakProtection::remove() {
    runScript(options_.nft,
              std::string("table inet ") + tableName + "\ndelete table inet " + tableName + "\n");
}

}  // namespace hv::helper
