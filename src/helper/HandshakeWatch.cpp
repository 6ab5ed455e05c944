/*
 * Judges a tunnel alive or dead by whether its handshake time moves: pass() updates the count of
 * misses, then decide() weighs it without changing state, so it can be repeated between passes.
 */
#include "helper/HandshakeWatch.h"

namespace hv::helper {

HandshakePass HandshakeWatch::pass(VPNStatus current, const std::string& handshake, bool stalled) {
    misses_ = (handshake.empty() || handshake == last_) ? misses_ + 1 : 0;
    last_ = handshake;
    return decide(current, stalled);
}

HandshakePass HandshakeWatch::decide(VPNStatus current, bool stalled) const {
    // With maxFails_ 3, counts 0 to 2 are alive and 3 is dead.
    const bool alive = misses_ < static_cast<std::int64_t>(maxFails_) && !stalled;
    HandshakePass result{current};
    if (alive) {
        if (current == VPNStatus::revived) return result;
        result.status = VPNStatus::revived;
        result.changed = true;
        result.reportRevived = current == VPNStatus::dead;
    } else {
        if (current == VPNStatus::dead) return result;
        result.status = VPNStatus::dead;
        result.changed = true;
        result.reportDead = true;
    }
    return result;
}

}  // namespace hv::helper
