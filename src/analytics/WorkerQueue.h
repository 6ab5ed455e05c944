#pragma once

#include <memory>
#include <string>

#include "platform/SerialQueue.h"

namespace hv::analytics {

// A serial queue that may be released from one of its own tasks: the analytics clients are kept alive by
// the work queued on them, so the last reference can go on the worker thread, where joining the thread
// would fail. Such a release hands the join to a short-lived thread of its own.
std::shared_ptr<SerialQueue> makeWorkerQueue(std::string label);

}  // namespace hv::analytics
