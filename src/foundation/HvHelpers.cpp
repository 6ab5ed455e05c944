/*
 * Runs work on the main queue while the caller waits, and reads the machine name.
 */
#include "foundation/HvHelpers.h"

#include <sys/utsname.h>

#include <future>

#include "platform/MainQueue.h"

namespace hv {

void HvHelpers::runOnMainThreadSync(const std::function<void()>& work) {
    MainQueue& queue = MainQueue::shared();
    // Posting from the main queue itself would deadlock, since the wait below would block the
    // queue that has to run the task.
    if (queue.isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    // The captured references stay valid because this frame waits for `set_value`.
    queue.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::string HvHelpers::machineIdentifier() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return machineIdentifier(names.machine, sizeof names.machine);
}

std::string HvHelpers::machineIdentifier(const char* field, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        if (field[i] != '\0') out.push_back(field[i]);
    }
    return out;
}

}  // namespace hv
