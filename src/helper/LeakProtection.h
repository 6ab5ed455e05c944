#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/SystemTools.h"

namespace hv::helper {

// The IKEv2 profile's leak protection, as an nftables table the helper owns: while it is in place, packets
// leave only through the tunnel (its device, or the kernel's IPsec SAs to the server), to the VPN server,
// over loopback, and (when excluded) to the local networks. Replacing and removing the table are each one nft
// transaction.
class LeakProtection {
  public:
    static constexpr const char* tableName = "halvane_leak";

    struct Options {
        std::filesystem::path nft = "/usr/sbin/nft";
        SystemTools tools;
    };

    explicit LeakProtection(Options options) : options_(std::move(options)) {}

    // Puts the table in place (replacing an earlier one); the error text says why not.
    std::optional<std::string> apply(const std::string& serverAddress, bool excludeLocalNetworks,
                                     const std::string& tunnelDevice);
    // Removes the table, also one left by an earlier run of the helper.
    void remove();

    // The nft script of apply().
    static std::string ruleset(const std::string& serverAddress,
                               const std::vector<std::string>& localNetworks,
                               const std::string& tunnelDevice);
    // The networks (address/prefix, host bits cleared) of the addresses on the machine's interfaces other
    // than loopback and the tunnel device.
    std::vector<std::string> localNetworks(const std::string& tunnelDevice) const;

    // Runs an nft script as one transaction; the error text says why it failed.
    static std::optional<std::string> runScript(const std::filesystem::path& nft, const std::string& script);

  private:
    const Options options_;
};

}  // namespace hv::helper
