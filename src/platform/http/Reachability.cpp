#include "platform/http/Reachability.h"

#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/net/NetworkStateMonitor.h"

namespace hv {
namespace {

// Host part of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal removed.
std::string hostOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        return std::string(
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

class SystemReachability final : public Reachability {
  public:
    bool isReachable(std::string_view url) const override {
        if (hostOf(url).empty()) return false;
        const auto here = NetworkStateMonitor::currentNamespaceId();
        NetworkStateMonitor* kept = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Created on this thread, so it watches the process's own namespace.
            if (!monitor_ && here == processNamespace()) monitor_ = std::make_unique<NetworkStateMonitor>();
            if (monitor_ && monitor_->namespaceId() == here) kept = monitor_.get();
        }
        if (kept) return kept->isNetworkUp();
        // A thread that entered another namespace: read that one's state once. A monitor kept for it would
        // keep the namespace alive after its owner deleted it.
        NetworkStateMonitor once;
        return once.isNetworkUp();
    }

  private:
    static ino_t processNamespace() {
        struct stat info {};
        return ::stat("/proc/self/ns/net", &info) == 0 ? info.st_ino : 0;
    }

    mutable std::mutex mutex_;
    mutable std::unique_ptr<NetworkStateMonitor> monitor_;
};

}  // namespace

std::shared_ptr<const Reachability> Reachability::system() {
    static const auto instance = std::make_shared<SystemReachability>();
    return instance;
}

}  // namespace hv
