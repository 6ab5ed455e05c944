/*
 * Plays the helper's end of the IPC socket for tests. A thread of its own accepts connections,
 * stores each one and gives it a handler that decodes the payload, logs the selector and, for a
 * message with a request id, either replies or drops the connection. Tests script those replies
 * and push messages the other way from their own thread, so the lists and the answers are reached
 * under one mutex and the two counters are atomic.
 */
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/Connection.h"
#include "ipc/Message.h"
#include "ipc/UnixSocket.h"

namespace hv::connection::test {

// A stand-in helper on a socket: answers getVersionWithCompletion: with a scripted text, counts what it was
// sent, and sends the application whatever a test asks, on the last connection it accepted.
class ScriptedHelperServer {
  public:
    // The thread starts last, once the descriptor is in place. If listening failed, std::get
    // throws before there is a thread to join.
    ScriptedHelperServer(const std::filesystem::path& socket, std::string version)
        : version_(std::move(version)) {
        auto listening = ipc::listenAt(socket);
        listenFd_ = std::get<int>(listening);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: shutdown makes the blocked accept fail, which ends the loop and lets join
    // return. The descriptor is closed only after that, so its number cannot be reused while the
    // thread may still accept on it.
    ~ScriptedHelperServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        ::close(listenFd_);
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_) connection->invalidate();
    }

    int accepted() const { return accepted_.load(); }
    std::vector<std::string> selectors() {
        std::lock_guard lock(mutex_);
        return selectors_;
    }
    // Sends a message of the application's interface.
    void send(std::string_view selector, std::vector<ipc::Argument> arguments = {}) {
        // The pointer is copied under the lock and used after it is released, so sending does not
        // hold up the handlers. With no connection accepted yet, nothing is sent.
        std::shared_ptr<ipc::Connection> last;
        {
            std::lock_guard lock(mutex_);
            if (!connections_.empty()) last = connections_.back();
        }
        if (last)
            last->send(ipc::encodeMessage(ipc::Message{std::string(selector), std::move(arguments), {}}));
    }
    // What a request of `selector` is answered with, in place of the version text.
    void answer(std::string selector, ipc::Argument value) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(std::move(selector), std::move(value));
    }
    // The next `count` requests end their connection unanswered, as a helper on its way out does.
    void endUnanswered(int count) { unanswered_.store(count); }
    // The listening socket stays open, so the application can connect again and accepted() counts
    // the new connection.
    void closeAll() {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_) connection->invalidate();
    }

  private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++accepted_;
            auto connection = ipc::Connection::adopt(fd);
            {
                std::lock_guard lock(mutex_);
                connections_.push_back(connection);
            }
            // The handler is given to the connection itself, so a shared pointer captured in it
            // would keep the connection alive through its own handler.
            std::weak_ptr<ipc::Connection> weak = connection;
            connection->resume(
                [this, weak](std::string payload) {
                    auto frame = ipc::decodeFrame(payload, ipc::Direction::toHelper);
                    const auto* message = std::get_if<ipc::Message>(&frame);
                    if (!message) return;
                    {
                        std::lock_guard lock(mutex_);
                        // Logged before the reply is decided, so selectors() also lists requests
                        // that end unanswered and messages that carry no request id.
                        selectors_.push_back(message->selector);
                    }
                    auto strong = weak.lock();
                    if (strong && message->requestId) {
                        int left = unanswered_.load();
                        // Takes one from the count without going below zero; a failed exchange
                        // reloads `left` and tries again. After endUnanswered(2) the first request
                        // sees 2, the second 1, and both lose their connection; the third sees 0
                        // and is answered.
                        while (left > 0 && !unanswered_.compare_exchange_weak(left, left - 1)) {
                        }
                        if (left > 0) {
                            strong->invalidate();
                            return;
                        }
                        // The version text is the reply to any request whose selector has no entry
                        // in answers_, not just to the version request.
                        ipc::Argument value = version_;
                        {
                            std::lock_guard lock(mutex_);
                            if (const auto it = answers_.find(message->selector); it != answers_.end())
                                value = it->second;
                        }
                        strong->send(ipc::encodeReply(ipc::Reply{*message->requestId, {value}}));
                    }
                },
                [] {});
        }
    }

    const std::string version_;
    int listenFd_ = -1;
    std::atomic<int> accepted_{0};
    std::atomic<int> unanswered_{0};
    std::map<std::string, ipc::Argument> answers_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ipc::Connection>> connections_;
    std::vector<std::string> selectors_;
    std::thread acceptor_;
};

}  // namespace hv::connection::test
