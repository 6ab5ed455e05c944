/*
 * Steps Qt's animation time by hand: advance() splits the requested time into ticks and updates
 * Qt's animations on each.
 */
#include "support/qt/AnimationClock.h"

#include <QCoreApplication>

#include "support/qt/QtTestApp.h"

namespace hv::test {

AnimationClock& AnimationClock::shared() {
    qtApp();
    static auto* clock = new AnimationClock(10);
    return *clock;
}

AnimationClock::AnimationClock(int tickMs) : tickMs_(tickMs) {
    install();
    keeper_.setStartValue(0.0);
    keeper_.setEndValue(1.0);
    keeper_.setDuration(1000);
    keeper_.setLoopCount(-1);
    keeper_.start();
    QCoreApplication::processEvents();
}

AnimationClock::~AnimationClock() {
    keeper_.stop();
    uninstall();
}

void AnimationClock::advance(int ms) {
    QCoreApplication::processEvents();
    for (int done = 0; done < ms;) {
        // The last step is cut short so the total is exact: with 10 ms ticks, advance(25) moves
        // 10, 10 and 5.
        const int step = std::min(tickMs_, ms - done);
        now_ += step;
        done += step;
        QAnimationDriver::advance();
        QCoreApplication::processEvents();
    }
}

}  // namespace hv::test
