#pragma once

#include <QObject>
#include <QPointer>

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

  private:
    const Clock& clock_;
    // Owns every queued call: deleting it cancels them all.
    QObject* context_;
};

}  // namespace hv
