#pragma once

#include <QAnimationDriver>
#include <QVariantAnimation>

namespace hv::test {

// Qt's animation time under the test's control: while one exists, every QAbstractAnimation of the process
// moves only when advance() is called, in ticks of the given size (the display rate in the application).
// One per process (Qt's animation timer keeps the last time it saw): take it with shared().
class AnimationClock : public QAnimationDriver {
  public:
    static AnimationClock& shared();
    ~AnimationClock() override;

    qint64 elapsed() const override { return now_; }
    // Moves time forward by `ms`, tick by tick, running the posted events that start animations between
    // ticks.
    void advance(int ms);
    using QAnimationDriver::advance;

  private:
    explicit AnimationClock(int tickMs);
    int tickMs_;
    // Keeps Qt's animation timer running between the test's animations: when it stops and starts again it
    // mixes a little real time into the next step.
    QVariantAnimation keeper_;
    qint64 now_ = 0;
};

}  // namespace hv::test
