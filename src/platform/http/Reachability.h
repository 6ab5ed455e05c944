#pragma once

#include <memory>
#include <string_view>

namespace hv {

// Whether a request to a URL has a chance to get through, answered at once from local state and without
// sending anything: the network counts as up when an interface other than loopback is up, has an address and
// carries a default route of the main table. The target itself is not looked at (a loopback URL on a machine
// without any network counts as unreachable too), so a test namespace that should reach a peer needs a
// default route.
class Reachability {
  public:
    virtual ~Reachability() = default;
    virtual bool isReachable(std::string_view url) const = 0;

    // The network state of the calling thread's network namespace. For the process's own namespace it is
    // kept up to date from the kernel's notifications (NetworkStateMonitor); another namespace is read afresh
    // on every call.
    static std::shared_ptr<const Reachability> system();
};

}  // namespace hv
