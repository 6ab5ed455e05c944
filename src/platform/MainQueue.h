#pragma once

#include <functional>

#include "platform/Clock.h"

namespace hv {

// The queue that owns user-visible and connection state. In the application it runs on the Qt event loop; in
// the helper and in tests it is a RunLoop. Results that arrive on other threads are posted here before they
// touch state.
class MainQueue {
  public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;
    virtual void post(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    // True on the thread that currently runs this queue's tasks.
    virtual bool isCurrent() const = 0;
    virtual const Clock& clock() const = 0;

    // The process-wide main queue; installed once by main() or by a test fixture.
    static MainQueue& shared();
    static bool hasShared();
    static void install(MainQueue* queue);
};

}  // namespace hv
