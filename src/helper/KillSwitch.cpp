/*
 * Builds an nftables table that drops traffic in both directions except what its rules accept, and
 * hands it to LeakProtection::runScript() to load. ruleset() is pure text building from the
 * servers and the configured devices; engage() and release() run the scripts under one mutex, so
 * two changes cannot interleave and engaged_ follows the order in which they ran.
 */
#include "helper/KillSwitch.h"

#include "helper/LeakProtection.h"

namespace hv::helper {
namespace {

std::string setOf(const char* name, const char* type, const std::vector<std::string>& elements) {
    std::string set = std::string("  set ") + name + " {\n    type " + type + "\n";
    // An empty list leaves the elements line out: the set is still declared, because the chains
    // refer to it by name, and it matches nothing.
    if (!elements.empty()) {
        set += "    elements = { ";
        for (std::size_t i = 0; i < elements.size(); ++i) set += (i ? ", " : "") + elements[i];
        set += " }\n";
    }
    return set + "  }\n";
}

std::string chain(const char* name, const char* hook, const char* device, const char* address,
                  const std::vector<std::string>& tunnelDevices) {
    std::string text = std::string("  chain ") + name + " {\n    type filter hook " + hook +
                       " priority 0; policy drop;\n    " + device + " \"lo\" accept\n";
    for (const auto& tunnel : tunnelDevices)
        text += std::string("    ") + device + " \"" + tunnel + "\" accept\n";
    text +=
        std::string("    ip ") + address + " @servers4 accept\n    ip6 " + address + " @servers6 accept\n";
    return text + "    counter drop\n  }\n";
}

}  // namespace

std::string KillSwitch::ruleset(const std::vector<std::string>& servers) const {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    // Only an IPv6 address contains a colon, and each nft set holds one address type.
    for (const auto& server : servers) (server.find(':') == std::string::npos ? v4 : v6).push_back(server);
    // Declaring the table first makes the delete valid when there is none: the file replaces it atomically.
    return std::string("table inet ") + tableName + "\ndelete table inet " + tableName + "\ntable inet " +
           tableName + " {\n" + setOf("servers4", "ipv4_addr", v4) + setOf("servers6", "ipv6_addr", v6) +
           chain("output", "output", "oifname", "daddr", options_.tunnelDevices) +
           chain("input", "input", "iifname", "saddr", options_.tunnelDevices) + "}\n";
}

std::optional<std::string> KillSwitch::engage(const std::vector<std::string>& servers) {
    std::lock_guard lock(mutex_);
    auto error = LeakProtection::runScript(options_.nft, ruleset(servers));
    // A failed script leaves the flag alone, since nft then keeps the table that was there before.
    if (!error) engaged_ = true;
    return error;
}

void KillSwitch::release() {
    std::lock_guard lock(mutex_);
    LeakProtection::runScript(
        options_.nft, std::string("table inet ") + tableName + "\ndelete table inet " + tableName + "\n");
    engaged_ = false;
}

bool KillSwitch::engaged() const {
    std::lock_guard lock(mutex_);
    return engaged_;
}

}  // namespace hv::helper
