#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.h"

namespace hv {

// The queue that owns user-visible and connection state. In the application it runs on the Qt event loop; in
// the helper and in tests it is a RunLoop. Results that arrive on other threads are posted here before they
// touch state.
class MainQueue {
  public:
    using Task = std::function<void()>;

    // A descriptor watched on the queue's thread (see watch()); the watch ends when this is destroyed. It
    // may be changed or destroyed on any thread, also after the queue is gone; a readiness call already
    // under way on the queue's thread may still finish after that.
    class Watch {
      public:
        virtual ~Watch() = default;
        virtual void setEvents(int events) = 0;
    };
    // Readiness of a watched descriptor; `error` is reported whatever was asked for.
    enum DescriptorEvent : int { readable = 1, writable = 2, error = 4 };
    using Readiness = std::function<void(int events)>;

    // Posts to a queue from a thread that may outlive it (an I/O thread, a session kept for the process).
    // Once the queue is gone a post is dropped: the task is destroyed on the posting thread, never run. A
    // post under way when the queue's destructor starts finishes before the queue goes. An empty handle drops
    // every post.
    class Handle {
      public:
        Handle() = default;
        // False when the task was dropped.
        bool post(Task task) const;
        bool postAfter(Duration delay, Task task) const;
        // A watch on the queue, or nullptr when the queue is gone or cannot watch descriptors.
        std::unique_ptr<Watch> watch(int fd, int events, Readiness ready) const;
        // Whether both are handles to the same queue. A queue made where a gone one was is another queue.
        bool sameQueue(const Handle& other) const { return link_ == other.link_; }

      private:
        friend class MainQueue;
        struct Link;
        explicit Handle(std::shared_ptr<Link> link) : link_(std::move(link)) {}
        std::shared_ptr<Link> link_;
    };

    MainQueue();
    virtual ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    virtual void post(Task task) = 0;
    virtual void postAfter(Duration delay, Task task) = 0;
    // True on the thread that currently runs this queue's tasks.
    virtual bool isCurrent() const = 0;
    virtual const Clock& clock() const = 0;
    // Runs `ready` on this queue's thread, between its tasks, while `fd` is ready for any of `events`
    // (level-triggered: again on every turn until the readiness is consumed or the watch changed). Any
    // thread may ask. nullptr when this queue cannot watch descriptors.
    virtual std::unique_ptr<Watch> watch(int fd, int events, Readiness ready);

    Handle handle() const { return Handle(link_); }

    // The process-wide main queue; installed once by main() or by a test fixture.
    static MainQueue& shared();
    static bool hasShared();
    static void install(MainQueue* queue);
    // A handle to the installed main queue; empty when none is installed.
    static Handle sharedHandle();

  protected:
    // The first step of a queue's destruction, called by the derived destructor before it tears anything
    // down (the base destructor calls it again, which does nothing): the queue stops being the shared one
    // if it was, and later posts through its handles are dropped.
    void retire();

  private:
    std::shared_ptr<Handle::Link> link_;
};

}  // namespace hv
