/*
 * Compares each look at the counters with the one before and times how long sent bytes stay
 * unanswered.
 */
#include "helper/StallWatch.h"

namespace hv::helper {

bool StallWatch::pass(TimePoint now, std::uint64_t rxBytes, std::uint64_t txBytes) {
    // Counters that went back belong to a new device: start over.
    if (!rx_ || !tx_ || rxBytes < *rx_ || txBytes < *tx_) {
        rx_ = rxBytes;
        tx_ = txBytes;
        waitingSince_.reset();
        stalled_ = false;
        return stalled_;
    }
    const std::uint64_t sent = txBytes - *tx_;
    tx_ = txBytes;
    // Received bytes end the wait, even when more was sent since the last look.
    if (rxBytes != *rx_) {
        rx_ = rxBytes;
        waitingSince_.reset();
        stalled_ = false;
        return stalled_;
    }
    // Later sends keep the first time.
    if (sent != 0 && sent != keepaliveSize && !waitingSince_) waitingSince_ = now;
    stalled_ = waitingSince_ && now - *waitingSince_ >= timeout_;
    return stalled_;
}

}  // namespace hv::helper
