#pragma once

#include "platform/qt/QtMainQueue.h"
#include "support/qt/QtTestApp.h"

namespace hv::test {

// The process's Qt application, with the Qt main queue installed as the main queue (made on first use and
// kept for the process).
inline QtMainQueue& qtMainQueue() {
    qtApp();
    static QtMainQueue* const queue = [] {
        auto* made = new QtMainQueue();
        MainQueue::install(made);
        return made;
    }();
    return *queue;
}

}  // namespace hv::test
