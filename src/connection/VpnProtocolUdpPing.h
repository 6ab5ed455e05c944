#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection/VpnProtocolPing.h"

namespace hv::connection {

// A probe that sends its payload as one UDP datagram from a socket bound to any local port; any datagram
// that comes back counts as the reply.
class VpnProtocolUdpPing : public VpnProtocolPing {
  public:
    ~VpnProtocolUdpPing() override;

    const std::vector<std::uint8_t>& payload() const { return payload_; }

    // `address` is an IPv4 or IPv6 literal. Results arrive later through the completion and the observer.
    void send(const std::string& address, std::uint16_t port, double timeoutSeconds) override;

  protected:
    VpnProtocolUdpPing(api::APIProtocol protocol, std::vector<std::uint8_t> payload);

  private:
    struct Channel;
    const std::vector<std::uint8_t> payload_;
    std::shared_ptr<Channel> channel_;
};

}  // namespace hv::connection
