#include "platform/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace hv {

SerialQueue::SerialQueue(std::string label, std::chrono::milliseconds idleTime)
    : label_(std::move(label)), idleTime_(idleTime) {}

SerialQueue::~SerialQueue() {
    // The worker, if one runs, empties the queue before it ends.
    std::thread last;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        last = std::move(worker_);
    }
    wake_.notify_all();
    if (last.joinable()) last.join();
}

void SerialQueue::async(Task task) {
    std::thread ended;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (running_) {
            wake_.notify_one();
            return;
        }
        running_ = true;
        // The previous worker has left its loop; it is joined outside the lock.
        ended = std::move(worker_);
        worker_ = std::thread([this] { loop(); });
    }
    if (ended.joinable()) {
        if (ended.get_id() == std::this_thread::get_id()) {
            ended.detach();
        } else {
            ended.join();
        }
    }
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::loop() {
    // Named after the queue (as far as the 15 characters of a thread name go), for whoever looks at threads.
    ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
    current_ = std::this_thread::get_id();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, idleTime_, [&] { return closing_ || !tasks_.empty(); }) ||
                tasks_.empty()) {
                current_ = std::thread::id();
                running_ = false;
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace hv
