#include "helper/DnsSettings.h"

#include <fstream>

#include "helper/DnsBackend.h"
#include "helper/VPNObserver.h"
#include "platform/UserDefaults.h"

namespace hv::helper {

namespace {

std::optional<std::string> readValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!(in >> value)) return std::nullopt;
    return value;
}

void writeValue(const std::filesystem::path& file, const std::string& value) {
    std::ofstream out(file);
    out << value << "\n";
}

}  // namespace

DnsSettings::DnsSettings(DnsBackend& backend, UserDefaults& state, VPNObserver* helper,
                         std::filesystem::path ipv6Conf)
    : backend_(backend), state_(state), helper_(helper), ipv6Conf_(std::move(ipv6Conf)) {}

void DnsSettings::setHelper(VPNObserver* helper) {
    helper_ = helper;
    backend_.setHelper(helper);
}

bool DnsSettings::hasSavedState() const {
    return state_.hasStoredValue(serviceSettingsKey);
}

bool DnsSettings::updateDNS(const std::vector<std::string>& servers,
                            const std::vector<std::string>& searchDomains,
                            const std::string& tunnelInterface) {
    if (helper_ != nullptr) helper_->logDebug("WG - Updating DNS Servers and Search Domains");
    const auto services = backend_.read(tunnelInterface);
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& service : services) saved.push_back(toJson(service));

    nlohmann::json ipv6 = nlohmann::json::object();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ipv6Conf_, ec)) {
        const auto name = entry.path().filename().string();
        if (name == "all" || name == "default" || name == "lo" || name == tunnelInterface) continue;
        if (const auto value = readValue(entry.path() / "disable_ipv6")) ipv6[name] = *value;
    }

    state_.set(serviceSettingsKey, saved);
    state_.set(ipv6SettingsKey, ipv6);
    if (!state_.synchronize()) {
        // Changing what could not be saved would lose the user's settings at the next crash.
        if (helper_ != nullptr) helper_->logError("WG - Saving DNS settings failed; DNS left unchanged");
        state_.remove(serviceSettingsKey);
        state_.remove(ipv6SettingsKey);
        return false;
    }
    backend_.apply(services, servers, searchDomains);
    for (const auto& [name, value] : ipv6.items()) writeValue(ipv6Conf_ / name / "disable_ipv6", "1");
    return true;
}

void DnsSettings::restoreDNS() {
    if (helper_ != nullptr) helper_->logDebug("WG - Restoring DNS Servers and Search Domains");
    const auto saved = state_.object(serviceSettingsKey);
    if (!saved) return;
    if (!saved->is_array()) return;
    std::vector<ServiceSetting> services;
    for (const auto& item : *saved) {
        auto service = serviceSettingFromJson(item);
        if (!service) return;  // kept for a later look; the next update overwrites it
        services.push_back(std::move(*service));
    }
    backend_.restore(services);
    if (const auto ipv6 = state_.object(ipv6SettingsKey); ipv6 && ipv6->is_object()) {
        for (const auto& [name, value] : ipv6->items()) {
            const auto file = ipv6Conf_ / name / "disable_ipv6";
            std::error_code ec;
            if (value.is_string() && std::filesystem::exists(file, ec))
                writeValue(file, value.get<std::string>());
        }
    }
    state_.remove(serviceSettingsKey);
    state_.remove(ipv6SettingsKey);
    state_.synchronize();
}

}  // namespace hv::helper
