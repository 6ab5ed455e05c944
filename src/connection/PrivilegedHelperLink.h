#pragma once

#include "connection/ConnectionManager.h"
#include "connection/HelperTool.h"
#include "ipc/Selector.h"
#include "log/Log.h"

namespace hv::connection {

// The connection manager's link to the privileged helper through the helper client.
class PrivilegedHelperLink final : public ConnectionHelper {
  public:
    explicit PrivilegedHelperLink(HelperTool& helperTool) : helperTool_(helperTool) {}

    void status(std::function<void(bool)> completion) override { helperTool_.status(std::move(completion)); }
    void startVpn(const std::string& settingsData) override {
        const auto proxy = helperTool_.proxy();
        if (!proxy->connection()) {
            // No helper at its socket just now (one ended, the next is not started yet): reported as a lost
            // connection, the start is sent again once a helper answers.
            helperTool_.reportConnectionLost();
            return;
        }
        proxy->startVpnWith(settingsData);
    }
    void stopVpn() override { helperTool_.proxy()->stopVpn(); }
    void setKillSwitch(bool active, const std::vector<std::string>& servers) override {
        helperTool_.proxy()->setKillSwitch(active, servers, [active](std::optional<std::string> error) {
            if (error)
                HV_LOG_ERROR("Kill switch could not be turned " + std::string(active ? "on" : "off") + ": " +
                             *error);
        });
    }

    void tunnelStatus(std::function<void(std::optional<std::string>)> completion) override {
        const auto connection = helperTool_.proxy()->connection();
        if (!connection) return completion(std::nullopt);
        connection->request(ipc::selector::getVpnStatusWithCompletion, {},
                            [completion = std::move(completion)](std::optional<ipc::Argument> status) {
                                const auto* text = status ? std::get_if<std::string>(&*status) : nullptr;
                                completion(text ? std::optional(*text) : std::nullopt);
                            });
    }

    void onConnectionLost(std::function<void()> handler) override {
        helperTool_.setConnectionLostHandler(std::move(handler));
    }

  private:
    HelperTool& helperTool_;
};

}  // namespace hv::connection
