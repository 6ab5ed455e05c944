/*
 * Adapts API server records to the interfaces of the VPN core. The adapters share ownership of the
 * record and convert values when asked, so nothing is cached here.
 */
#include "connection/ApiVPNServer.h"

#include "foundation/UserDefaultKeys.h"
#include "platform/UserDefaults.h"

namespace hv::connection {

vpncore::VPNProtocol vpnProtocol(api::APIProtocol protocol) {
    return vpncore::vpnProtocolOrDefault(api::rawValue(protocol));
}

vpncore::VPNProtocol ApiVPNConfiguration::vpnType() const {
    return vpnProtocol(record_->type);
}

std::vector<std::string> ApiVPNConfiguration::dnsServers() const {
    std::vector<std::string> all;
    if (record_->useRode) {
        all = {record_->macedns};
    } else {
        if (record_->localdns) all.push_back(*record_->localdns);
        all.insert(all.end(), {record_->dns1, record_->dns2, record_->dns3});
    }
    // Order and duplicates are kept. With useRode off, no localdns, dns1 = A, dns2 empty and dns3
    // = B, the result is {A, B}.
    std::erase_if(all, [](const std::string& text) { return text.empty(); });
    return all;
}

std::optional<std::int64_t> ApiVPNServer::mtu() const {
    // Read from the preferences at each call, so a changed override counts from the next read.
    return UserDefaults::standard().integer(std::string(rawValue(UserDefaultKeys::mtuUserOverride)));
}

std::vector<std::shared_ptr<const vpncore::VPNConfiguration>> ApiVPNServer::vpnConfigurations() const {
    std::vector<std::shared_ptr<const vpncore::VPNConfiguration>> views;
    for (const auto& configuration : record_->configurations) {
        // Null entries are skipped. The views are new at each call, so their pointers cannot be
        // compared between calls.
        if (configuration) views.push_back(std::make_shared<ApiVPNConfiguration>(configuration));
    }
    return views;
}

vpncore::VPNProtocol ApiVPNServer::vpnType() const {
    return vpnProtocol(record_->type);
}

std::string ApiVPNServer::description() const {
    return "Name: " + name() + ", IP: " + ip() + ", Host: " + dnsName() + ", Location: " + countryCode();
}

}  // namespace hv::connection
