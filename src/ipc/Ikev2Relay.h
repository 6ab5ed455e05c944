#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "ipc/Message.h"
#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::ipc {

// The IKEv2 calls the helper makes to charon for the application, which may not use charon's control socket
// itself. Each reply is called exactly once, with none on success or the failure's text.
class Ikev2RelayProtocol {
  public:
    using Reply = std::function<void(std::optional<std::string> error)>;

    virtual ~Ikev2RelayProtocol() = default;
    virtual void probe(Reply reply) = 0;
    // `tunnelData`: the JSON of the tunnel (encodeIkev2Tunnel), secret included.
    virtual void load(const std::string& tunnelData, Reply reply) = 0;
    virtual void initiate(const std::string& name, std::uint64_t timeoutMs, Reply reply) = 0;
    virtual void terminate(const std::string& name, std::uint64_t timeoutMs, Reply reply) = 0;
    virtual void isEstablished(const std::string& name, std::function<void(bool)> reply) = 0;
    // Up/down changes then reach the application as ikev2Tunnel:didChangeUp:.
    virtual void watch(Reply reply) = 0;
};

// True for the relay's selectors.
bool isIkev2Selector(std::string_view selector);
// Calls the relay's method a decoded message names; with no relay, every request is answered with a refusal.
void dispatch(const Message& message, Ikev2RelayProtocol* relay, const std::function<void(Reply)>& sendReply);

// The one tunnel the relay runs: the application cannot reach other connections charon may hold.
inline constexpr const char* ikev2TunnelName = "halvane-ikev2";
// The longest initiate or terminate the relay waits for.
inline constexpr std::uint64_t ikev2MaximumTimeoutMs = 120000;

std::string encodeIkev2Tunnel(const Ikev2Tunnel& tunnel);
// Decodes and checks every field: the fixed name, an IP address as the server, identities and proposals of
// printable characters within charon's limits, sizes in range. The error names the refused field.
std::variant<Ikev2Tunnel, std::string> decodeIkev2Tunnel(std::string_view data);

}  // namespace hv::ipc
