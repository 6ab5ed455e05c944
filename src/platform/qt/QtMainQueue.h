#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/MainQueue.h"

namespace hv {

// The application's main queue: tasks run on the Qt event loop of the thread that made the queue (the GUI
// thread). Tasks still pending when the queue is destroyed are dropped, never run.
class QtMainQueue : public MainQueue {
  public:
    explicit QtMainQueue(const Clock& clock = Clock::system());
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    bool isCurrent() const override;
    const Clock& clock() const override { return clock_; }
    // Socket notifiers on the queue's thread; asked from another thread, they are set up by a posted task.
    std::unique_ptr<Watch> watch(int fd, int events, Readiness ready) override;

  private:
    // Tasks posted from any thread wait here, under a lock, in posting order; each posted Qt event runs the
    // oldest. The tasks never travel inside Qt's own events, so handing one over from another thread is
    // ordered by this lock (which thread checkers see), not only by Qt's internal one.
    struct Pending {
        std::mutex mutex;
        std::deque<Task> tasks;
    };

    const Clock& clock_;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    // Owns every queued call: deleting it cancels them all.
    QObject* context_;
};

}  // namespace hv
