#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/systemvpn/IpsecDaemon.h"

namespace hv::helper {

// The IPsec daemon of the IKEv2 relay, started by the helper when none answers. Where the machine runs
// strongSwan's charon (strongswan-starter, charon-systemd), its control socket answers and the helper uses it
// as the machine configured it (the kernel's IPsec or kernel-libipsec, its retransmits, its resolver
// handling); nothing is started. Elsewhere the first call that needs the daemon starts charon with a
// configuration of the helper's own: the user-space kernel-libipsec back end (the tunnel is a tun device),
// the EAP methods the servers ask for, the control socket where the relay looks for it. The charon started
// here is stopped with the helper. Every call is passed on to `daemon`, which talks to the control socket.
//
// The charon started here asks the server for name servers and keeps those it gets in a file of the
// helper's (`nameServerFile`), never in the machine's resolver file: strongSwan rewrites its file by removing
// it and writing it anew, which a resolver file that is a mount point (the helper's systemd unit binds
// /etc/resolv.conf into its sandbox, as containers do) does not survive: the removal fails, the rewrite
// empties the file, and the tunnel's end left it empty. The helper puts the servers in place itself, through
// its DNS backend (pushedNameServers()).
class CharonLauncher final : public IpsecDaemon {
  public:
    struct Options {
        std::shared_ptr<IpsecDaemon> daemon;
        std::filesystem::path charon = "/usr/lib/ipsec/charon";
        // The control socket `daemon` uses.
        std::filesystem::path socket = "/var/run/charon.vici";
        // charon's configuration and log; where Debian's AppArmor profile of charon lets it read and write.
        std::filesystem::path configurationFile = "/run/charon.halvane.conf";
        std::filesystem::path logFile = "/run/charon.halvane.log";
        // Where charon lists the name servers the tunnel's server pushed; emptied at each start.
        std::filesystem::path nameServerFile = "/run/charon.halvane.resolv.conf";
        Duration startTimeout = std::chrono::seconds(10);
    };

    explicit CharonLauncher(Options options);
    ~CharonLauncher() override;
    CharonLauncher(const CharonLauncher&) = delete;
    CharonLauncher& operator=(const CharonLauncher&) = delete;

    std::optional<std::string> probe() override;
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override;
    std::optional<std::string> initiate(const std::string& name, Duration timeout) override;
    std::optional<std::string> terminate(const std::string& name, Duration timeout) override;
    bool isEstablished(const std::string& name) override;
    std::optional<std::string> watch(EventHandler handler) override;
    void stopWatching() override;

    // The configuration charon is started with.
    std::string configuration() const;

    // The name servers the tunnel's server pushed (IPv4 and IPv6 addresses, in charon's order) while the
    // charon started here runs; none while the machine's charon is used, which handles them itself. Where
    // /sbin/resolvconf exists strongSwan hands them to it instead, and the list stays empty.
    std::optional<std::vector<std::string>> pushedNameServers();

  private:
    // Whether the daemon answers, after starting charon when it did not.
    std::optional<std::string> ensureRunning();
    std::optional<std::string> start();
    // With mutex_ held: whether the charon started here still runs (reaps it when it ended).
    bool childRunning();

    const Options options_;
    std::mutex mutex_;
    pid_t child_ = -1;
};

}  // namespace hv::helper
