#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hv {

// Tasks run one at a time in FIFO order on a worker thread. The worker is started by the first task and ends
// when the queue has stayed empty for `idleTime`, so an idle queue holds no thread; a burst of tasks runs on
// one worker. The destructor runs what is already queued, then joins.
class SerialQueue {
  public:
    using Task = std::function<void()>;

    static constexpr std::chrono::milliseconds defaultIdleTime{5000};

    explicit SerialQueue(std::string label, std::chrono::milliseconds idleTime = defaultIdleTime);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs the task on the queue and waits for it; runs it inline when called from the queue itself.
    void sync(const Task& task);
    bool isCurrent() const { return std::this_thread::get_id() == current_.load(); }
    const std::string& label() const { return label_; }

  private:
    void loop();

    const std::string label_;
    const std::chrono::milliseconds idleTime_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool closing_ = false;
    bool running_ = false;  // a worker is in its loop
    std::thread worker_;    // the current worker, or the last one, which may have ended
    std::atomic<std::thread::id> current_{};
};

}  // namespace hv
