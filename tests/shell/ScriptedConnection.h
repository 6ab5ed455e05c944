#pragma once

// A VPN core whose statuses the test reports and a probe that answers at once: the connection manager's
// neighbours for tests of what stands above it (the shell, the screens).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connection/VpnCoreControl.h"
#include "connection/VpnProtocolPing.h"
#include "platform/MainQueue.h"

namespace hv::app::test {

class ScriptedCore : public connection::VpnCoreControl {
  public:
    void setDelegate(vpncore::VpnConnectionDelegate* d) override { delegate = d; }
    vpncore::VpnConnectionStatus vpnStatus() const override { return status; }
    bool isOnDemandEnabled() const override { return false; }
    bool isProfileInstalled() const override { return true; }
    bool isDead() const override { return dead; }
    std::shared_ptr<const vpncore::VPNServer> connectedServer() const override { return server; }
    void connect(std::shared_ptr<const vpncore::VPNServer> s, vpncore::VPNProtocol,
                 std::optional<std::string>, std::optional<std::string>, std::optional<vpncore::ApiAuth>,
                 vpncore::VpnManagerIkev2LeakProtectionConfiguration,
                 vpncore::StartCompletion completion) override {
        server = std::move(s);
        started = std::move(completion);
        ++connects;
        // As a real core: "connecting" comes before anything the test reports meanwhile, or not at all.
        if (announceConnecting)
            MainQueue::shared().post([this, before = reports] {
                if (reports == before) report(vpncore::VpnConnectionStatus::connecting);
            });
    }
    void disconnect(vpncore::StopCompletion completion) override {
        ++disconnects;
        if (reportDisconnect && status != vpncore::VpnConnectionStatus::disconnected)
            report(vpncore::VpnConnectionStatus::disconnected);
        if (completion) completion(std::nullopt);
    }
    void vpnStarting() override {}
    void vpnStarted(const std::optional<std::string>&) override {}
    void vpnStopping() override {}
    void vpnStopped() override {}
    void vpnTunnelDead() override {}
    void vpnTunnelRevived() override {}
    void report(vpncore::VpnConnectionStatus next) {
        ++reports;
        status = next;
        if (delegate) delegate->didChangeStatus(next);
    }

    vpncore::VpnConnectionDelegate* delegate = nullptr;
    vpncore::VpnConnectionStatus status = vpncore::VpnConnectionStatus::disconnected;
    std::shared_ptr<const vpncore::VPNServer> server;
    vpncore::StartCompletion started;
    bool dead = false;
    // A connect reports "connecting" from the main queue by itself.
    bool announceConnecting = false;
    // A disconnect reports "disconnected" (unless it is already).
    bool reportDisconnect = true;
    int connects = 0, disconnects = 0, reports = 0;
};

// A probe that answers in 20 ms, without sending anything.
class AnsweringPing : public connection::VpnProtocolPing {
  public:
    explicit AnsweringPing(api::APIProtocol protocol) : VpnProtocolPing(protocol) {}
    void send(const std::string& address, std::uint16_t, double timeout) override {
        if (!claimSend()) return;
        setServerIp(address);
        startWaiting(timeout);
        postToMain([](VpnProtocolPing& self) {
            auto& ping = static_cast<AnsweringPing&>(self);
            const auto now = ping.clock().monotonicNow();
            ping.requestSent(now - std::chrono::milliseconds(20));
            ping.replyReceived(now, 2, ping.serverIp());
        });
    }
};

}  // namespace hv::app::test
