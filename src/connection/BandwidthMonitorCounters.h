#pragma once

#include <string_view>

#include "foundation/Bandwidth.h"

namespace hv::connection {

// Byte counters of the tunnel interfaces: the sums over every interface whose name starts with a prefix.
class InterfaceCounters {
  public:
    virtual ~InterfaceCounters() = default;
    // Zero counters when the interface list cannot be read.
    virtual BandwidthUsage read(std::string_view prefix) = 0;
};

// The kernel's 64-bit link statistics, read with one rtnetlink link dump. The socket is opened at creation,
// so the counters are those of the network namespace the creating thread was in.
class NetlinkInterfaceCounters final : public InterfaceCounters {
  public:
    explicit NetlinkInterfaceCounters(const Clock& clock = Clock::system());
    ~NetlinkInterfaceCounters() override;
    NetlinkInterfaceCounters(const NetlinkInterfaceCounters&) = delete;
    NetlinkInterfaceCounters& operator=(const NetlinkInterfaceCounters&) = delete;

    BandwidthUsage read(std::string_view prefix) override;

  private:
    const Clock& clock_;
    int socket_ = -1;
    unsigned sequence_ = 0;
};

}  // namespace hv::connection
