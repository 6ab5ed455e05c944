#include "ipc/Connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "log/Log.h"

namespace hv::ipc {
namespace {

void joinOrDetach(std::thread& thread) {
    if (!thread.joinable()) return;
    // The last reference may be dropped by one of the connection's own threads as it finishes.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

std::shared_ptr<Connection> Connection::adopt(int fd) {
    // A peer that stops reading must not hold the writer for ever.
    const timeval sendTimeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
    return std::shared_ptr<Connection>(new Connection(fd));
}

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
    joinOrDetach(reader_);
    joinOrDetach(writer_);
    ::close(fd_);
}

void Connection::resume(FrameHandler onFrame, InvalidationHandler onInvalidated) {
    std::lock_guard lock(mutex_);
    if (resumed_) return;
    resumed_ = true;
    onFrame_ = std::move(onFrame);
    onInvalidated_ = std::move(onInvalidated);
    auto self = shared_from_this();
    reader_ = std::thread([self] {
        ::pthread_setname_np(::pthread_self(), "ipc-read");
        self->readLoop();
    });
    writer_ = std::thread([self] {
        ::pthread_setname_np(::pthread_self(), "ipc-write");
        self->writeLoop();
    });
}

bool Connection::send(std::string payload) {
    if (payload.size() > maxFrameSize) return false;
    std::lock_guard lock(mutex_);
    if (closing_ || dead_) return false;
    if (queuedBytes_ + payload.size() > maxQueuedBytes) {
        dead_ = closing_ = true;
        wake_.notify_all();
        return false;
    }
    queuedBytes_ += payload.size();
    queue_.push_back(std::move(payload));
    wake_.notify_all();
    return true;
}

void Connection::invalidate() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (!resumed_) {
        dead_ = true;
        ::shutdown(fd_, SHUT_RDWR);
    }
    wake_.notify_all();
}

bool Connection::isValid() const {
    std::lock_guard lock(mutex_);
    return !closing_ && !dead_;
}

bool Connection::readExactly(char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd_, into, size);
        if (n > 0) {
            into += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void Connection::readLoop() {
    for (;;) {
        unsigned char header[4];
        if (!readExactly(reinterpret_cast<char*>(header), sizeof(header))) break;
        const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                   (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
        if (size > maxFrameSize) {
            HV_LOG_ERROR("IPC: refused a frame of " + std::to_string(size) + " bytes (limit " +
                         std::to_string(maxFrameSize) + "); closing the connection");
            break;
        }
        std::string payload(size, '\0');
        if (!readExactly(payload.data(), size)) break;
        {
            std::lock_guard lock(mutex_);
            if (dead_) break;
        }
        onFrame_(std::move(payload));
    }
    {
        std::lock_guard lock(mutex_);
        dead_ = closing_ = true;
        queue_.clear();
        wake_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
    auto onInvalidated = std::move(onInvalidated_);
    onFrame_ = nullptr;
    if (onInvalidated) onInvalidated();
}

void Connection::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return dead_ || closing_ || !queue_.empty(); });
        if (dead_ || queue_.empty()) break;
        std::string payload = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= payload.size();
        lock.unlock();

        const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
        std::string frame{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
        frame += payload;
        bool ok = true;
        for (std::size_t written = 0; ok && written < frame.size();) {
            const ssize_t n = ::send(fd_, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                ok = false;
            }
        }
        lock.lock();
        if (!ok) dead_ = closing_ = true;
    }
    lock.unlock();
    // Wakes the reader, which reports the invalidation.
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace hv::ipc
