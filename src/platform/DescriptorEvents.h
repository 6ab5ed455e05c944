#pragma once

#include <sys/epoll.h>

#include <cstdint>

#include "platform/MainQueue.h"

namespace hv {

// A queue's descriptor readiness (MainQueue::DescriptorEvent) as epoll's events, and back.
inline std::uint32_t epollEventsFor(int events) {
    return (events & MainQueue::readable ? EPOLLIN : 0u) | (events & MainQueue::writable ? EPOLLOUT : 0u);
}

inline int readinessOf(std::uint32_t epollEvents) {
    int ready = 0;
    if (epollEvents & (EPOLLIN | EPOLLHUP)) ready |= MainQueue::readable;
    if (epollEvents & EPOLLOUT) ready |= MainQueue::writable;
    if (epollEvents & EPOLLERR) ready |= MainQueue::error;
    return ready;
}

}  // namespace hv
