#include "platform/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace hv {

QtMainQueue::QtMainQueue(const Clock& clock) : clock_(clock), context_(new QObject) {}

QtMainQueue::~QtMainQueue() {
    retire();
    delete context_;
    // Dropped, never run; destroyed outside the lock, since a task's captures may post again.
    std::deque<Task> dropped;
    std::lock_guard lock(pending_->mutex);
    dropped.swap(pending_->tasks);
}

void QtMainQueue::post(Task task) {
    {
        std::lock_guard lock(pending_->mutex);
        pending_->tasks.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(
        context_,
        [pending = pending_] {
            Task next;
            {
                std::lock_guard lock(pending->mutex);
                if (pending->tasks.empty()) return;
                next = std::move(pending->tasks.front());
                pending->tasks.pop_front();
            }
            next();
        },
        Qt::QueuedConnection);
}

void QtMainQueue::postAfter(Duration delay, Task task) {
    // Qt timers count whole milliseconds; round up so a task never runs before its delay has passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero()));
    // A QTimer must start on the thread that runs it, so the timer is started from a posted task.
    QObject* context = context_;
    post([context, ms, task = std::move(task)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(task));
    });
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace hv
