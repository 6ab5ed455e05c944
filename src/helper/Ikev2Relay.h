#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/DnsSettings.h"
#include "helper/LeakProtection.h"
#include "helper/SystemTools.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Ikev2Relay.h"
#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::helper {

// Drives charon for the application, which may not use its control socket: every argument is checked
// (decodeIkev2Tunnel, the fixed tunnel name, time-outs in range) and a refusal is logged and answered. The
// tunnel's switches are enforced here: leak protection while it is up, the tunnel device's MTU. The name
// servers the tunnel's server pushed go in place through the helper's DNS backend while the tunnel is up
// (when the helper's own charon runs it; a machine's charon has its own resolver handling). Blocking calls
// run on threads of their own, so a terminate is not held up behind an initiate.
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
        // The name servers the server pushed, once the tunnel is up; none when the daemon puts them in place
        // itself. Applied with `dns` (its owner set), which puts the previous settings back when the tunnel
        // ends: stopped, gone down, or the helper ending.
        std::function<std::optional<std::vector<std::string>>()> pushedNameServers;
        std::shared_ptr<DnsSettings> dns;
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
    // After initiation `initiation` succeeded: the pushed name servers in place, while it is still the
    // latest and no stop came since.
    void applyNameServers(std::uint64_t initiation);
    // Puts back what applyNameServers() changed, if it is still in place; `unlessUp`: not while the daemon
    // has the tunnel up again (the down report of an earlier SA, arriving late).
    void restoreNameServers(bool unlessUp);

    const Options options_;
    LeakProtection leakProtection_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    std::mutex watchStart_;
    // Held across each change of the name servers and its check of what is current.
    std::mutex dnsMutex_;
    bool nameServersApplied_ = false;
    std::optional<Switches> switches_;
    // Initiations so far; the latest one owns the leak protection.
    std::uint64_t initiations_ = 0;
    bool watching_ = false;
};

}  // namespace hv::helper
