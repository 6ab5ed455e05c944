/*
 * Each firing is a delayed task on the queue that carries the generation current when it was
 * posted, and fire() drops it if invalidate() has since cleared the valid flag or bumped that
 * number.
 */
#include "platform/Timer.h"

namespace hv {

Timer::Timer(MainQueue& queue, Duration interval, bool repeats, Callback callback)
    : queue_(queue), interval_(interval), repeats_(repeats), callback_(std::move(callback)) {}

std::shared_ptr<Timer> Timer::scheduled(MainQueue& queue, Duration interval, bool repeats,
                                        Callback callback) {
    std::shared_ptr<Timer> timer(new Timer(queue, interval, repeats, std::move(callback)));
    timer->schedule();
    return timer;
}

void Timer::schedule() {
    const std::uint64_t generation = generation_.load();
    queue_.postAfter(interval_, [self = shared_from_this(), generation] { self->fire(generation); });
}

void Timer::fire(std::uint64_t generation) {
    if (!valid_.load() || generation != generation_.load()) return;
    // Cleared before the callback runs, so a one-shot timer already reports itself invalid inside
    // it.
    if (!repeats_) valid_.store(false);
    // The next firing is scheduled before the callback so that a callback which invalidates the timer wins.
    if (repeats_) schedule();
    callback_(*this);
}

void Timer::invalidate() {
    valid_.store(false);
    generation_.fetch_add(1);
}

}  // namespace hv
