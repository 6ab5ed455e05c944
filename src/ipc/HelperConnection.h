#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/Message.h"

namespace hv::ipc {

class Connection;
class HelperToolProtocol;

// Where the helper listens (its systemd socket unit creates it in a root-owned directory).
inline constexpr const char* defaultHelperSocketPath = "/run/com.halvanelabs.halvanemac.HVHelper.sock";

// The application's end of a connection to the helper: calls the helper's selectors, and hands the helper's
// reports to an exported object. Reports, replies and the invalidation arrive on the connection's own thread.
class HelperConnection {
  public:
    struct Options {
        // The helper runs as root; anything else listening on the path is an impostor.
        bool requireRootPeer = true;
    };

    // Connects and starts delivering. The invalidation handler runs once, when either side closes.
    static std::variant<std::unique_ptr<HelperConnection>, std::string> connect(
        const std::filesystem::path& socketPath, std::shared_ptr<HelperToolProtocol> exported,
        std::function<void()> onInvalidated, Options options);
    static std::variant<std::unique_ptr<HelperConnection>, std::string> connect(
        const std::filesystem::path& socketPath, std::shared_ptr<HelperToolProtocol> exported,
        std::function<void()> onInvalidated = {}) {
        return connect(socketPath, std::move(exported), std::move(onInvalidated), Options{});
    }
    // Ends pending requests with none; nothing is called back afterwards, not even the invalidation handler.
    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    // The completion runs exactly once: with the helper's version, or with none when the connection ends
    // before the reply.
    void getVersionWithCompletion(std::function<void(std::optional<std::string>)> completion);
    // Any selector with a reply: the completion runs exactly once, with the reply's value (checked against
    // the selector's reply type), or with none when the connection ends before the reply.
    void request(std::string_view selector, std::vector<Argument> arguments,
                 std::function<void(std::optional<Argument>)> completion);
    // One-way calls; false when the connection is no longer valid.
    bool killAllVpnConnections();
    bool startVpnWith(const std::string& settingsData);
    bool stopVpn();
    bool startMTUTestWithServerIp(const std::string& serverIp);
    bool startMTUTestWithServerIp(const std::string& serverIp, std::uint64_t maxMTU, std::uint64_t minMTU);
    bool stopMTUTest();
    bool setMTUWithWireguard(bool wireguard, std::uint64_t mtuSize);
    bool getMTU();

    void invalidate();
    bool isValid() const;

    struct State;

  private:
    HelperConnection(std::shared_ptr<Connection> connection, std::shared_ptr<State> state);

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<State> state_;
};

}  // namespace hv::ipc
