#pragma once

#include <string>

#include "helper/VPNSettings.h"
#include "support/Netns.h"

namespace hv::helper::test {

// Two network namespaces joined by a veth pair: "cli" (198.51.100.2, default route via 198.51.100.1), where
// the helper's code runs, and "srv" (198.51.100.1), where a real wireguard-go peer listens on UDP 51820 with
// tunnel address 10.8.0.1 in a mount namespace of its own, so the client side never sees its socket.
class TunnelPeer {
  public:
    static constexpr const char* serverIp = "198.51.100.1";
    static constexpr const char* clientIp = "198.51.100.2";
    static constexpr const char* serverTunnelIp = "10.8.0.1";

    // Throws when the set-up fails; call only after requireRoot() and requireTool("wireguard-go").
    TunnelPeer();

    // The record the application would send for this peer.
    VPNSettings settings() const;
    // Removes the client from the server's peers, or adds it back (the server then starts a handshake).
    void removeClientPeer();
    void restoreClientPeer();
    std::string serverUapi(const std::string& request) const;

    hv::test::NetnsFixture net;
    std::string client;
    std::string server;
    std::string clientVeth;
    std::string serverVeth;

  private:
    std::string serverSocket_;
    std::string serverPrivate_, serverPublic_, clientPrivate_, clientPublic_;
};

// 64 lower-case hex digits of an X25519 key pair made at random: {private, public}.
std::pair<std::string, std::string> makeKeyPair();

}  // namespace hv::helper::test
