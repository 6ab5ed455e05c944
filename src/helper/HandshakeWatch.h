#pragma once

#include <cstdint>
#include <string>

#include "helper/VPNStatus.h"

namespace hv::helper {

// What one pass of the handshake watcher decided.
struct HandshakePass {
    VPNStatus status;
    // Report vpnTunnelDead() / vpnTunnelRevived(); at most one is set.
    bool reportDead = false;
    bool reportRevived = false;
    // The status moves (and its line is logged); a silent move sets this without a report.
    bool changed = false;
};

// The handshake watcher's memory between passes: the last handshake time the device gave and how many passes
// in a row it did not move. The stored time starts empty, so the first pass that finds a time resets the
// count.
class HandshakeWatch {
  public:
    explicit HandshakeWatch(std::uint32_t maxFails) : maxFails_(maxFails) {}

    // One pass: `handshake` is the device's "last_handshake_time_sec", empty when the device gave none. The
    // tunnel is dead once maxFails passes in a row saw no new handshake, or while it is `stalled` (it sends
    // and hears nothing back). A tunnel is reported revived only when it was dead before; a tunnel that was
    // never dead moves to revived silently.
    HandshakePass pass(VPNStatus current, const std::string& handshake, bool stalled = false);
    // The same decision without a new look at the handshake: run when the stall state changes between
    // passes.
    HandshakePass decide(VPNStatus current, bool stalled) const;

    std::int64_t misses() const { return misses_; }

  private:
    const std::uint32_t maxFails_;
    std::string last_;
    std::int64_t misses_ = 0;
};

}  // namespace hv::helper
