#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/MainQueue.h"

namespace hv {

// A one-shot or repeating timer on a MainQueue. The queue keeps a scheduled timer alive until it fires
// (one-shot) or is invalidated (repeating), so dropping the handle does not cancel it; invalidate() does,
// from any thread.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> scheduled(MainQueue& queue, Duration interval, bool repeats,
                                            Callback callback);

    void invalidate();
    bool isValid() const { return valid_.load(); }
    Duration interval() const { return interval_; }
    bool repeats() const { return repeats_; }

  private:
    Timer(MainQueue& queue, Duration interval, bool repeats, Callback callback);
    void schedule();
    void fire(std::uint64_t generation);

    MainQueue& queue_;
    const Duration interval_;
    const bool repeats_;
    Callback callback_;
    std::atomic<bool> valid_{true};
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace hv
