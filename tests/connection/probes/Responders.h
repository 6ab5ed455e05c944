/*
 * Gives probe tests real sockets to talk to, with answer times the test chooses. Each responder
 * binds in its constructor, so its port is known as soon as the object exists, and then one
 * background thread receives requests, notes when each answer is due and sends it once that time
 * has come. The destructor raises a stop flag, which the thread reads between waits, then joins
 * and closes the sockets. Sockets belong to the namespace of the thread that opens them, so a
 * ScopedNetns must be alive while a responder is constructed if it is to listen there.
 */
#pragma once

// Loopback peers for probe tests: a UDP and a TCP responder that answer each request after a set delay (or
// never), and a guard that moves the calling thread into a network namespace.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hv::connection::test {

// The wait until the earliest due answer (at most 100 ms, so a stop request is seen soon).
template <class Due>
int nextDue(const Due& due) {
    // With nothing due the result is 100. Answers due in 30 ms and 250 ms give 30; one that is 5
    // ms late gives -5, which the last line lifts to 0, because poll takes a negative timeout as
    // waiting without end.
    auto wait = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& entry : due) {
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(entry.first - now));
    }
    return static_cast<int>(std::max<std::int64_t>(0, wait.count()));
}

// A timeout (0) and a failed or interrupted poll (-1) both count as no input, so the caller simply
// goes round its loop again.
inline bool waitForInput(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

// Moves the calling thread into /run/netns/<name> and back when it goes. Sockets the thread opens meanwhile,
// and threads it starts, live in that namespace.
class ScopedNetns {
  public:
    explicit ScopedNetns(const std::string& name) {
        // Namespaces are per thread here: thread-self names the caller's own one, and the open
        // descriptor is the way back for the destructor.
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            if (target >= 0) ::close(target);
            throw std::runtime_error("cannot enter namespace " + name);
        }
        ::close(target);
    }
    // setns acts on the calling thread, so the guard has to be destroyed on the thread that made
    // it.
    ~ScopedNetns() {
        ::setns(home_, CLONE_NEWNET);
        ::close(home_);
    }
    // A copy would close home_ a second time and switch namespaces twice.
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;

  private:
    int home_ = -1;
};

// Answers every datagram with a short datagram after `delay` (none: never answers). Binds host:port (port 0:
// any free port).
class UdpResponder {
  public:
    UdpResponder(std::optional<std::chrono::milliseconds> delay, const std::string& host = "127.0.0.1",
                 std::uint16_t port = 0)
        : delay_(delay) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        // Throws before the thread is started, so there is nothing to join when the port is
        // already taken.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot bind UDP " + host + ":" + std::to_string(port));
        }
        // Reads the address back, because with port 0 the kernel has only now chosen the port.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // 100000 microseconds: recvfrom gives up after 100 ms, so serve can look at stop_ and at
        // the due answers without any traffic.
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Started last, when the socket is ready and the members declared after thread_ are
        // initialised.
        thread_ = std::thread([this] { serve(); });
    }
    ~UdpResponder() {
        stop_ = true;
        // Join comes before close, as the thread uses fd_ until it ends.
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int received() const { return received_; }
    std::size_t lastSize() const { return lastSize_; }

  private:
    void serve() {
        std::vector<std::pair<std::chrono::steady_clock::time_point, sockaddr_in>> due;
        while (!stop_) {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const auto n =
                ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // A timeout gives -1 and an empty datagram 0; neither is counted or answered.
            if (n > 0) {
                ++received_;
                lastSize_ = static_cast<std::size_t>(n);
                // The sender is kept with the due time, so overlapping requests each get their own
                // answer. With a delay of zero the entry is already due in the loop below.
                if (delay_) due.push_back({std::chrono::steady_clock::now() + *delay_, from});
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->first > now) {
                    ++it;
                    continue;
                }
                ::sendto(fd_, "ok", 2, 0, reinterpret_cast<sockaddr*>(&it->second), sizeof it->second);
                it = due.erase(it);
            }
        }
    }

    std::optional<std::chrono::milliseconds> delay_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::atomic<std::size_t> lastSize_{0};
};

// Accepts connections, reads a request and answers it with a few bytes after `delay` (none: never answers,
// keeping the connection open).
class TcpResponder {
  public:
    TcpResponder(std::optional<std::chrono::milliseconds> delay, const std::string& host = "127.0.0.1",
                 std::uint16_t port = 0)
        : delay_(delay) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Lets a fixed port be bound again while connections of an earlier test linger in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 64) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen on TCP " + host + ":" + std::to_string(port));
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Bounds accept4 too, should a connection vanish between poll and accept.
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpResponder() {
        stop_ = true;
        thread_.join();
        // Closed only after the join, since the thread adds to clients_ without a lock. Until then
        // an unanswered client sees silence, not a closed connection.
        for (const int client : clients_) ::close(client);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int received() const { return received_; }
    std::size_t lastSize() const { return lastSize_; }

  private:
    void serve() {
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> due;
        while (!stop_) {
            const int client =
                waitForInput(fd_, nextDue(due)) ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            if (client >= 0) {
                clients_.push_back(client);
                // A client that connects but sends nothing holds the loop for at most a second; it
                // is then neither counted nor answered.
                timeval tv{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char buffer[64];
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n > 0) {
                    ++received_;
                    lastSize_ = static_cast<std::size_t>(n);
                    if (delay_) due.push_back({std::chrono::steady_clock::now() + *delay_, client});
                }
            }
            const auto now = std::chrono::steady_clock::now();
            // MSG_NOSIGNAL matters below: writing to a peer that has already gone would otherwise
            // raise SIGPIPE and end the test process.
            for (auto it = due.begin(); it != due.end();) {
                if (it->first > now) {
                    ++it;
                    continue;
                }
                ::send(it->second, "reply", 5, MSG_NOSIGNAL);
                it = due.erase(it);
            }
        }
    }

    std::optional<std::chrono::milliseconds> delay_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> clients_;
    std::atomic<bool> stop_{false};
    std::atomic<int> received_{0};
    std::atomic<std::size_t> lastSize_{0};
};

}  // namespace hv::connection::test
