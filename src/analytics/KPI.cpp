/*
 * Moves all queue operations onto one serial worker queue, which the EventQueue is also given, so
 * they run one after another in call order. Only the opt-in flag is read on the caller's thread.
 */
#include "analytics/KPI.h"

#include "analytics/WorkerQueue.h"

namespace hv::analytics {

std::shared_ptr<KPI> KPI::make(const std::string& baseURL, std::string token, const std::string& queueName,
                               UserDefaults& defaults, std::shared_ptr<HttpSession> session) {
    auto workerQueue = makeWorkerQueue("kpi-queue");
    auto eventQueue = std::make_shared<EventQueue>(baseURL, workerQueue, defaultMaximumNumberOfEvents,
                                                   queueName, defaults, std::move(session));
    return std::shared_ptr<KPI>(new KPI(std::move(workerQueue), std::move(eventQueue), std::move(token)));
}

KPI::KPI(std::shared_ptr<SerialQueue> workerQueue, std::shared_ptr<EventQueue> eventQueue, std::string token)
    : workerQueue_(std::move(workerQueue)), eventQueue_(std::move(eventQueue)), token_(std::move(token)) {}

void KPI::track(BaseClientEvent event, Callback callback) {
    // Tested at the call, not when the work runs, so an event accepted before optOut() is still
    // queued.
    if (!optin_.load()) return;
    // The captured `self` keeps the client alive until the work has run.
    workerQueue_->async(
        [self = shared_from_this(), event = std::move(event), callback = std::move(callback)]() mutable {
            event.token = self->token_;
            self->eventQueue_->enqueue(event.dictionary(), std::move(callback));
        });
}

// Does not look at the opt-in flag, so events queued earlier can still be flushed after optOut().
void KPI::flush(Callback callback) {
    workerQueue_->async([self = shared_from_this(), callback = std::move(callback)]() mutable {
        self->eventQueue_->flush(std::move(callback));
    });
}

void KPI::pendingEvents(std::function<void(nlohmann::json)> callback) {
    workerQueue_->async([self = shared_from_this(), callback = std::move(callback)] {
        callback(self->eventQueue_->events());
    });
}

}  // namespace hv::analytics
