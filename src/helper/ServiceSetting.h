#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::helper {

// What one DNS service (a resolver configuration file, or a link of systemd-resolved) had before the tunnel
// changed it, saved so it can be put back even after the helper was killed.
struct ServiceSetting {
    std::string name;
    std::vector<std::string> dnsServer;
    std::vector<std::string> searchDomains;
    // The whole file as it was, for a file-based service: its other lines (options, comments) come back too.
    std::optional<std::string> fileContents;
    // Where the file pointed when it was a symbolic link (resolv.conf managed by another program).
    std::optional<std::string> linkTarget;

    bool operator==(const ServiceSetting&) const = default;
};

nlohmann::json toJson(const ServiceSetting& setting);
// "name", "dnsServer" and "searchDomains" are required; none for anything else.
std::optional<ServiceSetting> serviceSettingFromJson(const nlohmann::json& json);

}  // namespace hv::helper
