#include "ipc/Connection.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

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

// The calling thread's open batches, and the frames it has sent meanwhile, by connection. They stay with the
// thread until the outermost batch ends: a writer woken by another thread meanwhile cannot take half of them.
struct HeldSends {
    int depth = 0;
    std::vector<std::pair<std::shared_ptr<Connection>, std::vector<std::string>>> frames;
};
thread_local HeldSends held;

void appendFrame(std::string& out, const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                            static_cast<char>(size >> 8), static_cast<char>(size)};
    out.append(header, sizeof(header));
    out += payload;
}

}  // namespace

Connection::SendBatch::SendBatch() {
    ++held.depth;
}

Connection::SendBatch::~SendBatch() {
    if (--held.depth > 0) return;
    auto frames = std::exchange(held.frames, {});
    for (auto& [connection, payloads] : frames) connection->queue(std::move(payloads));
}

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
    if (held.depth > 0) {
        if (!isValid()) return false;
        auto entry = std::find_if(held.frames.begin(), held.frames.end(),
                                  [this](const auto& entry) { return entry.first.get() == this; });
        if (entry == held.frames.end()) entry = held.frames.insert(entry, {shared_from_this(), {}});
        entry->second.push_back(std::move(payload));
        return true;
    }
    std::vector<std::string> one;
    one.push_back(std::move(payload));
    return queue(std::move(one));
}

bool Connection::queue(std::vector<std::string> payloads) {
    std::size_t size = 0;
    for (const auto& payload : payloads) size += payload.size();
    std::lock_guard lock(mutex_);
    if (closing_ || dead_) return false;
    if (queuedBytes_ + size > maxQueuedBytes) {
        dead_ = closing_ = true;
        wake_.notify_all();
        return false;
    }
    queuedBytes_ += size;
    for (auto& payload : payloads) queue_.push_back(std::move(payload));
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

void Connection::readLoop() {
    std::vector<char> chunk(chunkSize);
    std::string buffer;  // read, not yet delivered
    for (bool open = true; open;) {
        const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
        // Every whole frame the reads have brought.
        std::size_t used = 0;
        while (buffer.size() - used >= 4) {
            const auto* header = reinterpret_cast<const unsigned char*>(buffer.data() + used);
            const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                       (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
            if (size > maxFrameSize) {
                HV_LOG_ERROR("IPC: refused a frame of " + std::to_string(size) + " bytes (limit " +
                             std::to_string(maxFrameSize) + "); closing the connection");
                open = false;
                break;
            }
            if (buffer.size() - used - 4 < size) break;
            std::string payload = buffer.substr(used + 4, size);
            used += 4 + size;
            {
                std::lock_guard lock(mutex_);
                if (dead_) {
                    open = false;
                    break;
                }
            }
            onFrame_(std::move(payload));
        }
        buffer.erase(0, used);
        // A large frame's room is not kept.
        if (buffer.empty() && buffer.capacity() > chunkSize) std::string().swap(buffer);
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
    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return dead_ || closing_ || !queue_.empty(); });
        if (dead_ || queue_.empty()) break;
        // What is queued goes out in one write, up to a chunk; a larger frame goes alone.
        out.clear();
        while (!queue_.empty() && (out.empty() || out.size() + 4 + queue_.front().size() <= chunkSize)) {
            appendFrame(out, queue_.front());
            queuedBytes_ -= queue_.front().size();
            queue_.pop_front();
        }
        lock.unlock();

        bool ok = true;
        for (std::size_t written = 0; ok && written < out.size();) {
            const ssize_t n = ::send(fd_, out.data() + written, out.size() - written, MSG_NOSIGNAL);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                ok = false;
            }
        }
        if (out.capacity() > chunkSize) std::string().swap(out);
        lock.lock();
        if (!ok) dead_ = closing_ = true;
    }
    lock.unlock();
    // Wakes the reader, which reports the invalidation.
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace hv::ipc
