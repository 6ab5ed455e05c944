#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace hv::ipc {

// One end of a local stream connection carrying length-prefixed frames (4-byte big-endian length, then the
// payload). Incoming frames are read on the connection's own thread, as many as one read brings; outgoing
// frames are queued and written by a second thread, so send() never blocks its caller on a slow peer, and
// the frames queued when it wakes go out in one write. Closing, by either side or on any error, invalidates
// the connection: the invalidation handler runs once and nothing more is sent or delivered.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // Larger frames are refused: the connection is dropped, since the stream cannot be trusted past them.
    static constexpr std::size_t maxFrameSize = 1024 * 1024;
    // A peer that stops reading is dropped once this much waits to be written.
    static constexpr std::size_t maxQueuedBytes = 8 * 1024 * 1024;
    // Frames are gathered into writes, and read, this much at a time.
    static constexpr std::size_t chunkSize = 64 * 1024;

    // Frames sent on the calling thread while one lives are queued together when the outermost one ends, and
    // written together: the lines and reports of one pass of work reach the peer in one write, and wake its
    // reader once, whatever other threads send meanwhile.
    class SendBatch {
      public:
        SendBatch();
        ~SendBatch();
        SendBatch(const SendBatch&) = delete;
        SendBatch& operator=(const SendBatch&) = delete;
    };

    using FrameHandler = std::function<void(std::string payload)>;
    using InvalidationHandler = std::function<void()>;

    // Takes ownership of a connected socket.
    static std::shared_ptr<Connection> adopt(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts delivering frames. Both handlers run on the connection's reading thread. The connection keeps
    // itself alive until it is invalidated.
    void resume(FrameHandler onFrame, InvalidationHandler onInvalidated);
    // Queues one frame; false when the connection is no longer valid or the payload is over the limit.
    bool send(std::string payload);
    // Writes what is already queued, then closes. The invalidation handler follows on the reading thread.
    void invalidate();
    bool isValid() const;
    int fd() const { return fd_; }

  private:
    explicit Connection(int fd);
    void readLoop();
    void writeLoop();
    // Queues frames together, in order; false as for `send`.
    bool queue(std::vector<std::string> payloads);

    const int fd_;
    FrameHandler onFrame_;
    InvalidationHandler onInvalidated_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool closing_ = false;  // no more frames are accepted
    bool dead_ = false;     // the socket is unusable; queued frames are dropped
    bool resumed_ = false;

    std::thread reader_;
    std::thread writer_;
};

}  // namespace hv::ipc
