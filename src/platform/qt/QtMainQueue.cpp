#include "platform/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <chrono>

namespace hv {
namespace {

// A watch's notifiers live on the queue's thread (children of the queue's context, gone with it); what the
// watch asks for is kept under a lock, so any thread can change or end it, and a notifier that fires after
// that calls nobody.
class QtWatch : public MainQueue::Watch {
  public:
    struct State {
        std::mutex mutex;
        int events = 0;
        bool ended = false;
        MainQueue::Readiness ready;
        // The queue's thread only.
        QPointer<QSocketNotifier> read, write;
    };

    QtWatch(MainQueue::Handle queue, QThread* thread, std::shared_ptr<State> state)
        : queue_(std::move(queue)), thread_(thread), state_(std::move(state)) {}

    ~QtWatch() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->ended = true;
        }
        // Later, not at once: the watch may end inside its own notifier's call.
        onQueueThread([state = state_] {
            for (QSocketNotifier* notifier : {state->read.data(), state->write.data()}) {
                if (!notifier) continue;
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        });
    }

    void setEvents(int events) override {
        {
            std::lock_guard lock(state_->mutex);
            state_->events = events;
        }
        onQueueThread([state = state_] { apply(*state); });
    }

    // On the queue's thread: notifiers for the descriptor, enabled as the state asks.
    static void create(QObject* context, int fd, const std::shared_ptr<State>& state) {
        {
            std::lock_guard lock(state->mutex);
            if (state->ended) return;
        }
        auto make = [&](QSocketNotifier::Type type, int event) {
            auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), type, context);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [weak = std::weak_ptr(state), event] {
                                 const auto state = weak.lock();
                                 if (!state) return;
                                 MainQueue::Readiness ready;
                                 {
                                     std::lock_guard lock(state->mutex);
                                     if (state->ended || !(state->events & event)) return;
                                     ready = state->ready;
                                 }
                                 ready(event);
                             });
            return notifier;
        };
        state->read = make(QSocketNotifier::Read, MainQueue::readable);
        state->write = make(QSocketNotifier::Write, MainQueue::writable);
        apply(*state);
    }

  private:
    static void apply(State& state) {
        int events = 0;
        {
            std::lock_guard lock(state.mutex);
            events = state.ended ? 0 : state.events;
        }
        if (state.read) state.read->setEnabled(events & MainQueue::readable);
        if (state.write) state.write->setEnabled(events & MainQueue::writable);
    }

    void onQueueThread(MainQueue::Task task) const {
        if (QThread::currentThread() == thread_) {
            task();
        } else {
            queue_.post(std::move(task));
        }
    }

    const MainQueue::Handle queue_;
    QThread* const thread_;
    const std::shared_ptr<State> state_;
};

}  // namespace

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

std::unique_ptr<MainQueue::Watch> QtMainQueue::watch(int fd, int events, Readiness ready) {
    auto state = std::make_shared<QtWatch::State>();
    state->events = events;
    state->ready = std::move(ready);
    if (isCurrent()) {
        QtWatch::create(context_, fd, state);
    } else {
        post([context = context_, fd, state] { QtWatch::create(context, fd, state); });
    }
    return std::make_unique<QtWatch>(handle(), context_->thread(), std::move(state));
}

bool QtMainQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}

}  // namespace hv
