#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hv::emulator {

// The sign-ins the emulator hands out, written for the local VPN server of the run (tools/run-peers): the
// application signs in to IKEv2 with its access token as user and the token's secret as password, so the
// server must know every pair. The file gets one "TOKEN SECRET" line each, then a line "end"; it is rewritten
// in place (its folder may not be the emulator's), so a reader takes only a version that has its "end".
class VpnSignIns {
  public:
    explicit VpnSignIns(std::string path) : path_(std::move(path)) {}

    // Replaces the file's sign-ins with these; false when it cannot be written. No path: nothing to do.
    bool publish(const std::vector<std::pair<std::string, std::string>>& signIns) const;

  private:
    std::string path_;
};

}  // namespace hv::emulator
