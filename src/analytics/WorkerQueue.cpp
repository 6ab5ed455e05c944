/*
 * Picks the deleting thread at the moment the last reference goes, by asking the queue whether the
 * caller is its worker.
 */
#include "analytics/WorkerQueue.h"

#include <thread>

namespace hv::analytics {

std::shared_ptr<SerialQueue> makeWorkerQueue(std::string label) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(label)), [](SerialQueue* queue) {
        if (queue->isCurrent()) {
            std::thread([queue] { delete queue; }).detach();
        } else {
            delete queue;
        }
    });
}

}  // namespace hv::analytics
