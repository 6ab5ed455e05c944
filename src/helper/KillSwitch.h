#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hv::helper {

// The kill switch, as an nftables table the helper owns: while it is in place, no packet enters or leaves
// the machine but over loopback, through the helper's tunnel devices, or to and from the VPN servers it was
// given. Replacing and removing the table are each one nft transaction. Thread-safe.
class KillSwitch {
  public:
    static constexpr const char* tableName = "halvane_killswitch";

    struct Options {
        std::filesystem::path nft = "/usr/sbin/nft";
        // Interface names (nft wildcards allowed) of the tunnels this helper makes: WireGuard's devices and
        // the IKEv2 daemon's.
        std::vector<std::string> tunnelDevices = {"utun*", "ipsec0"};
    };

    explicit KillSwitch(Options options) : options_(std::move(options)) {}

    // Puts the block in place, or replaces it with one for these servers. `servers` must hold checked IP
    // addresses (ipc::decodeKillSwitchServers). The error text says why not.
    std::optional<std::string> engage(const std::vector<std::string>& servers);
    // Lifts the block, also one left by an earlier run of the helper.
    void release();
    bool engaged() const;

    // The nft script of engage().
    std::string ruleset(const std::vector<std::string>& servers) const;

  private:
    const Options options_;
    mutable std::mutex mutex_;
    bool engaged_ = false;
};

}  // namespace hv::helper
