#pragma once

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace hv::helper::test {

// Moves the calling thread into a named network namespace (/run/netns/<name>) and back when it goes. Threads
// and processes started from this thread meanwhile are born inside it, which is how the helper's code runs
// "on the client machine" of a test without touching this machine's own network.
class ScopedNetns {
  public:
    explicit ScopedNetns(const std::string& name) {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            if (target >= 0) ::close(target);
            throw std::runtime_error("cannot enter network namespace " + name);
        }
        ::close(target);
    }
    ~ScopedNetns() {
        ::setns(original_, CLONE_NEWNET);
        ::close(original_);
    }
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;

  private:
    int original_ = -1;
};

}  // namespace hv::helper::test
