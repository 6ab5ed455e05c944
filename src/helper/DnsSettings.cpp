/*
 * Trades the machine's resolver settings for the tunnel's and later trades them back, with the
 * stored keys as the link between the two halves. updateDNS() stores what the backend read, and
 * changes the system only once synchronize() has succeeded. restoreDNS() works from the stored
 * keys rather than from members, so it also serves a process that never ran the update. The IPv6
 * block has its own key and is undone independently of the resolver settings.
 */
#include "helper/DnsSettings.h"

#include <fstream>

#include "helper/Command.h"
#include "helper/DefaultRoute.h"
#include "helper/DnsBackend.h"
#include "helper/VPNObserver.h"
#include "platform/UserDefaults.h"

namespace hv::helper {

// The backend and the state are held by reference and must outlive this object.
DnsSettings::DnsSettings(DnsBackend& backend, UserDefaults& state, VPNObserver* helper, SystemTools tools,
                         std::filesystem::path ipv6Conf)
    : backend_(backend),
      state_(state),
      helper_(helper),
      tools_(std::move(tools)),
      ipv6Conf_(std::move(ipv6Conf)) {}

void DnsSettings::setHelper(VPNObserver* helper) {
    helper_ = helper;
    backend_.setHelper(helper);
}

bool DnsSettings::hasSavedState() const {
    return state_.hasStoredValue(serviceSettingsKey);
}

void DnsSettings::blockIPv6(bool block) {
    std::string lines;
    // Blocking yields "route replace unreachable ::/1" and the same for 8000::/1, one per line,
    // read by ip from its standard input. With "replace", a route that is already there is no
    // error.
    for (const char* prefix : ipv6BlockRoutes)
        lines += std::string(block ? "route replace" : "route del") + " unreachable " + prefix + "\n";
    // One process for both; -force goes on past a line that fails (a route already gone needs no removal).
    const auto result =
        Command(tools_.ip, {"-6", "-force", "-batch", "-"}, Command::defaultTimeout, lines).run();
    // Without IPv6 in the kernel there is nothing to block.
    if (result && result->timedOut && helper_ != nullptr)
        helper_->logError("WG DeviceUAPI - Setting IPv6 timed out for service: all");
}

void DnsSettings::setOwner(std::string owner) {
    owner_ = std::move(owner);
}

void DnsSettings::restoreOwnDNS() {
    const auto owner = state_.object(ownerKey);
    if (owner_.empty() || !owner || !owner->is_string() || owner->get<std::string>() != owner_) return;
    restoreDNS();
}

bool DnsSettings::updateDNS(const std::vector<std::string>& servers,
                            const std::vector<std::string>& searchDomains, const std::string& tunnelInterface,
                            bool blockIPv6) {
    if (helper_ != nullptr) helper_->logDebug("WG - Updating DNS Servers and Search Domains");
    // Earlier saved state must be put back before this call: the list read here overwrites it, and
    // would hold a tunnel's settings instead of the user's.
    const auto services = backend_.read(tunnelInterface);
    nlohmann::json saved = nlohmann::json::array();
    for (const auto& service : services) saved.push_back(toJson(service));

    state_.set(serviceSettingsKey, saved);
    if (blockIPv6) state_.set(ipv6BlockedKey, true);
    if (owner_.empty()) {
        // A name left by another tunnel would let its restoreOwnDNS() undo these settings.
        state_.remove(ownerKey);
    } else {
        state_.set(ownerKey, owner_);
    }
    if (!state_.synchronize()) {
        // Changing what could not be saved would lose the user's settings at the next crash.
        if (helper_ != nullptr) helper_->logError("WG - Saving DNS settings failed; DNS left unchanged");
        // Otherwise hasSavedState() and restoreDNS() would act on settings that were never
        // replaced.
        state_.remove(serviceSettingsKey);
        state_.remove(ipv6BlockedKey);
        state_.remove(ownerKey);
        return false;
    }
    backend_.apply(services, servers, searchDomains, tunnelInterface);
    // The parameter hides the method of the same name, hence this->.
    if (blockIPv6) this->blockIPv6(true);
    return true;
}

void DnsSettings::restoreDNS() {
    if (helper_ != nullptr) helper_->logDebug("WG - Restoring DNS Servers and Search Domains");
    // Set once an IPv6 key is removed, so the early returns below still write that removal out.
    bool changed = false;
    if (state_.hasStoredValue(ipv6BlockedKey)) {
        blockIPv6(false);
        state_.remove(ipv6BlockedKey);
        changed = true;
    }
    if (const auto ipv6 = state_.object(ipv6SettingsKey); ipv6 && ipv6->is_object()) {
        for (const auto& [name, value] : ipv6->items()) {
            // Names become paths under the sysctl folder: plain interface names and the two values only.
            if (!isInterfaceName(name) || name == "all" || !value.is_string()) continue;
            const auto text = value.get<std::string>();
            const auto file = ipv6Conf_ / name / "disable_ipv6";
            std::error_code ec;
            if ((text == "0" || text == "1") && std::filesystem::exists(file, ec))
                std::ofstream(file) << text << "\n";
        }
        state_.remove(ipv6SettingsKey);
        changed = true;
    }
    const auto saved = state_.object(serviceSettingsKey);
    if (!saved || !saved->is_array()) {
        if (changed) state_.synchronize();
        return;
    }
    // Collected first and restored in one call: if the second of three entries is bad, none is
    // applied.
    std::vector<ServiceSetting> services;
    for (const auto& item : *saved) {
        auto service = serviceSettingFromJson(item);
        if (!service || !backend_.isValid(*service)) {
            // Kept for a later look; the next update overwrites it.
            if (helper_ != nullptr) helper_->logError("WG - Saved DNS settings are not valid; not restored");
            if (changed) state_.synchronize();
            return;
        }
        services.push_back(std::move(*service));
    }
    backend_.restore(services);
    // Removed only after restore() has returned, so a crash during it leaves the settings for
    // another attempt.
    state_.remove(serviceSettingsKey);
    state_.remove(ownerKey);
    state_.synchronize();
}

}  // namespace hv::helper
