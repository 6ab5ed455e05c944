/*
 * Lets other threads reach a queue that may be destroyed before them. A queue and its handles
 * share a Link, whose pointer to the queue is read and cleared under the Link's mutex. A separate
 * process-wide pointer names the shared queue, and retire() clears both, one lock after the other.
 */
#include "platform/MainQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace hv {

struct MainQueue::Handle::Link {
    std::mutex mutex;
    MainQueue* queue = nullptr;  // none once the queue retired
};

namespace {
std::atomic<MainQueue*> gShared{nullptr};
// Held while the shared queue changes and while a handle to it is taken, so a queue that uninstalled itself
// is never handed out again.
std::mutex gInstallMutex;
}  // namespace

bool MainQueue::Handle::post(Task task) const {
    if (link_) {
        std::lock_guard lock(link_->mutex);
        if (link_->queue) {
            // Called with the Link's mutex held, so retire() waits for this post to finish before
            // the queue is torn down.
            link_->queue->post(std::move(task));
            return true;
        }
    }
    return false;  // the task is destroyed here, outside the lock
}

bool MainQueue::Handle::postAfter(Duration delay, Task task) const {
    if (link_) {
        std::lock_guard lock(link_->mutex);
        if (link_->queue) {
            link_->queue->postAfter(delay, std::move(task));
            return true;
        }
    }
    return false;
}

std::unique_ptr<MainQueue::Watch> MainQueue::Handle::watch(int fd, int events, Readiness ready) const {
    if (!link_) return nullptr;
    std::lock_guard lock(link_->mutex);
    return link_->queue ? link_->queue->watch(fd, events, std::move(ready)) : nullptr;
}

// The default for queues that cannot watch descriptors; others override it.
std::unique_ptr<MainQueue::Watch> MainQueue::watch(int, int, Readiness) {
    return nullptr;
}

MainQueue::MainQueue() : link_(std::make_shared<Handle::Link>()) {
    link_->queue = this;
}

MainQueue::~MainQueue() {
    retire();
}

void MainQueue::retire() {
    {
        std::lock_guard lock(gInstallMutex);
        MainQueue* self = this;
        // Clears the pointer only if it still names this queue, so another queue installed since
        // then stays installed.
        gShared.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
    std::lock_guard lock(link_->mutex);
    link_->queue = nullptr;
}

MainQueue& MainQueue::shared() {
    MainQueue* queue = gShared.load(std::memory_order_acquire);
    if (!queue) {
        std::fputs("MainQueue::shared() used before a main queue was installed\n", stderr);
        std::abort();
    }
    return *queue;
}

bool MainQueue::hasShared() {
    return gShared.load(std::memory_order_acquire) != nullptr;
}

void MainQueue::install(MainQueue* queue) {
    std::lock_guard lock(gInstallMutex);
    gShared.store(queue, std::memory_order_release);
}

MainQueue::Handle MainQueue::sharedHandle() {
    // A queue being destroyed needs this mutex in retire(), so it cannot go away between the load
    // and the call to handle().
    std::lock_guard lock(gInstallMutex);
    MainQueue* queue = gShared.load(std::memory_order_acquire);
    return queue ? queue->handle() : Handle();
}

}  // namespace hv
