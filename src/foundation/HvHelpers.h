#pragma once

#include <functional>
#include <string>

namespace hv {

class HvHelpers {
  public:
    HvHelpers() = delete;

    // Runs `work` on the main queue and returns when it finished; directly when already on it. The work must
    // not wait for the calling thread.
    static void runOnMainThreadSync(const std::function<void()>& work);

    // The kernel's machine name (uname), e.g. "x86_64".
    static std::string machineIdentifier();
    // Every non-zero byte of a fixed-size uname field, in order: zero bytes are skipped, not an end.
    static std::string machineIdentifier(const char* field, std::size_t size);
};

}  // namespace hv
