#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "api/model/Server.h"
#include "connection/VpnProtocolPing.h"

namespace hv::connection {

// Probes an OpenVPN server in TCP mode with a client hard reset (16 bytes, no HMAC: a server with tls-auth
// or tls-crypt stays silent). Any data that comes back counts as the reply. The connection stays open after
// a reply until the probe goes, and is closed at the time-out.
class OpenVpnTcpPing final : public VpnProtocolPing {
  public:
    static constexpr std::size_t requestSize = 16;

    OpenVpnTcpPing();
    ~OpenVpnTcpPing() override;

    static const std::array<std::uint8_t, requestSize>& payload();

    // The completion is stored before anything else, so an immediate failure reaches it.
    void send(const std::string& address, std::uint16_t port, double timeoutSeconds, Completion onCompletion);
    // With the completion set before.
    void send(const std::string& address, std::uint16_t port, double timeoutSeconds) override;

    struct Channel;

  protected:
    void didTimeOut() override;

  private:
    void start(const std::string& address, std::uint16_t port, double timeoutSeconds);

    std::shared_ptr<Channel> channel_;
};

// The port of a server's first "openvpn_tcp" configuration when its text is a decimal 16-bit number; none
// otherwise (no such configuration, no port, "443-444", "70000"). Later configurations are not looked at.
std::optional<std::uint16_t> openVpnTcpProbePort(const api::Server& server);

}  // namespace hv::connection
