#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/LeakProtection.h"
#include "helper/SystemTools.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Ikev2Relay.h"
#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::helper {

// Drives charon for the application, which may not use its control socket: every argument is checked
// (decodeIkev2Tunnel, the fixed tunnel name, time-outs in range) and a refusal is logged and answered. The
// tunnel's switches are enforced here: leak protection while it is up, the tunnel device's MTU. Blocking
// calls run on threads of their own, so a terminate is not held up behind an initiate.
class Ikev2Relay : public ipc::Ikev2RelayProtocol, public std::enable_shared_from_this<Ikev2Relay> {
  public:
    struct Options {
        std::shared_ptr<IpsecDaemon> daemon;
        LeakProtection::Options leakProtection;
        SystemTools tools;
        // kernel-libipsec's tun device (the helper's charon, or a machine's that uses it); a machine's charon
        // on the kernel's IPsec makes none.
        std::string tunnelDevice = "ipsec0";
        // Where up/down changes go: the application's last accepted connection, or none.
        std::function<std::shared_ptr<ipc::HelperToolProtocol>()> reports;
        // Calls in progress at once; more are refused.
        int maximumCalls = 8;
    };

    explicit Ikev2Relay(Options options);
    ~Ikev2Relay() override;

    void probe(Reply reply) override;
    void load(const std::string& tunnelData, Reply reply) override;
    void initiate(const std::string& name, std::uint64_t timeoutMs, Reply reply) override;
    void terminate(const std::string& name, std::uint64_t timeoutMs, Reply reply) override;
    void isEstablished(const std::string& name, std::function<void(bool)> reply) override;
    void watch(Reply reply) override;

    // At the helper's end: a tunnel still loaded goes down and leaves the daemon (the machine's charon
    // outlives the helper), and its leak protection goes.
    void stop();

  private:
    // What load() kept for the tunnel's switches.
    struct Switches {
        std::string serverAddress;
        bool includeAllNetworks = false;
        bool excludeLocalNetworks = false;
        std::optional<int> mtu;
    };

    // Runs `work` on a thread of its own; false (after refusing) when too many calls are in progress.
    bool inBackground(const Reply& reply, std::function<void()> work);
    std::optional<std::string> refuse(const std::string& what);
    std::optional<std::string> checkCall(const std::string& name, std::uint64_t timeoutMs);
    std::optional<std::string> ensureWatching();

    const Options options_;
    LeakProtection leakProtection_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::mutex watchStart_;
    std::optional<Switches> switches_;
    // Initiations so far; the latest one owns the leak protection.
    std::uint64_t initiations_ = 0;
    bool watching_ = false;
};

}  // namespace hv::helper
