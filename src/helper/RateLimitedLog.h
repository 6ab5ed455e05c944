#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace hv::helper {

// Lines the helper keeps in its own log (standard error, which the service manager records) rather than
// sending them to a client: at most `burst` lines per `window`; the lines dropped meanwhile are counted in
// the first line written after the window.
class RateLimitedLog {
  public:
    using Sink = std::function<void(const std::string& line)>;

    explicit RateLimitedLog(Sink sink = {}, std::uint32_t burst = 5,
                            std::chrono::milliseconds window = std::chrono::seconds(10));

    void log(const std::string& line);

  private:
    const Sink sink_;
    const std::uint32_t burst_;
    const std::chrono::milliseconds window_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point windowStart_{};
    std::uint32_t written_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace hv::helper
