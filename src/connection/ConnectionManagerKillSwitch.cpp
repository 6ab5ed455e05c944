/*
 * Keeps the helper's block in step with the manager's flag and gathers the distinct server
 * addresses sent along with it; a later change of servers goes out through a refresh while the
 * block is on.
 */
#include <algorithm>

#include "connection/ConnectionManager.h"
#include "log/Log.h"

// The connection manager's kill-switch flag and the helper's block that follows it.
namespace hv::connection {

void ConnectionManager::setKillswitchActive(bool active) {
    killswitchActive_ = active;
    HV_LOG_DEBUG(std::string("Killswitch is ") + (active ? "on" : "off"));
    // The helper hears of a change only: a second true in a row sends nothing, so a new list needs
    // refreshKillSwitch.
    if (active != killSwitchBlocking_) {
        killSwitchBlocking_ = active;
        if (helper_)
            helper_->setKillSwitch(active, active ? killSwitchServers() : std::vector<std::string>{});
    }
    postUpdateNecessary(this);
}

void ConnectionManager::refreshKillSwitch() {
    if (killSwitchBlocking_ && helper_) helper_->setKillSwitch(true, killSwitchServers());
}

std::vector<std::string> ConnectionManager::killSwitchServers() const {
    std::vector<std::string> addresses;
    const auto add = [&](const std::string& address) {
        if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    };
    if (connectionInfo_) {
        if (connectionInfo_->server) add(connectionInfo_->server->server->ip);
        if (connectionInfo_->servers) {
            for (const auto& server : *connectionInfo_->servers) add(server->server->ip);
        }
    }
    // The connected server may not be in connectionInfo_; add drops it when it is already listed.
    if (const auto connected = core_->connectedServer()) add(connected->ip());
    return addresses;
}

}  // namespace hv::connection
