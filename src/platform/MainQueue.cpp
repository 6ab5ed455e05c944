#include "platform/MainQueue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace hv {
namespace {
std::atomic<MainQueue*> gShared{nullptr};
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
    gShared.store(queue, std::memory_order_release);
}

}  // namespace hv
