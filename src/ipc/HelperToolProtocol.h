#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ipc/Message.h"

namespace hv::ipc {

class Connection;

// What the application offers the helper: its reports and log lines, all one-way. One method per selector
// of the same name.
class HelperToolProtocol {
  public:
    virtual ~HelperToolProtocol() = default;

    virtual void logVerbose(const std::string& text) = 0;
    virtual void logInfo(const std::string& text) = 0;
    virtual void logDebug(const std::string& text) = 0;
    virtual void logError(const std::string& text) = 0;
    virtual void vpnStarting() = 0;
    // None means the tunnel is up.
    virtual void vpnStartedWithFailReason(const std::optional<std::string>& reason) = 0;
    virtual void vpnStopping() = 0;
    virtual void vpnStopped() = 0;
    virtual void vpnTunnelDead() = 0;
    virtual void vpnTunnelRevived() = 0;
    virtual void vpnTunnelKilled() = 0;
    virtual void setMTUResponseWithSucceded(bool succeeded) = 0;
    virtual void getMTUResponseWithMtuSize(const std::optional<std::string>& mtuSize) = 0;
    virtual void mtuTestFinishedWithMtuSize(const std::optional<std::string>& mtuSize) = 0;
    // An IKEv2 tunnel the helper relays for the application came up or went down.
    virtual void ikev2TunnelDidChange(const std::string& /*name*/, bool /*up*/) {}
};

// Calls the method a decoded message names.
void dispatch(const Message& message, HelperToolProtocol& target);

// Sends each call as a message over a connection; a call on an invalid connection is dropped.
class HelperToolProxy : public HelperToolProtocol {
  public:
    explicit HelperToolProxy(std::shared_ptr<Connection> connection);

    void logVerbose(const std::string& text) override;
    void logInfo(const std::string& text) override;
    void logDebug(const std::string& text) override;
    void logError(const std::string& text) override;
    void vpnStarting() override;
    void vpnStartedWithFailReason(const std::optional<std::string>& reason) override;
    void vpnStopping() override;
    void vpnStopped() override;
    void vpnTunnelDead() override;
    void vpnTunnelRevived() override;
    void vpnTunnelKilled() override;
    void setMTUResponseWithSucceded(bool succeeded) override;
    void getMTUResponseWithMtuSize(const std::optional<std::string>& mtuSize) override;
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>& mtuSize) override;
    void ikev2TunnelDidChange(const std::string& name, bool up) override;

  private:
    void send(std::string_view selector, std::vector<Argument> arguments = {});
    std::shared_ptr<Connection> connection_;
};

}  // namespace hv::ipc
