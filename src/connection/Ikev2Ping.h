#pragma once

#include <array>
#include <cstdint>

#include "connection/VpnProtocolUdpPing.h"

namespace hv::connection {

// Probes an IKEv2 responder with a fixed IKE_SA_INIT request (304 bytes, normally to UDP port 500).
class Ikev2Ping final : public VpnProtocolUdpPing {
  public:
    static constexpr std::uint16_t defaultPort = 500;
    static constexpr std::size_t requestSize = 304;

    Ikev2Ping();

    static const std::array<std::uint8_t, requestSize>& request();
};

}  // namespace hv::connection
