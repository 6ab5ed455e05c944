/*
 * Speaks the VICI protocol with charon over a Unix stream socket. Each packet travels as a frame:
 * a four-byte big-endian length, then the encoded packet. Commands and event registrations send
 * one packet, then read frames until their answer comes, dealing with events that arrive in
 * between. Failures come back as text, not as exceptions. Replies are matched to requests by order
 * alone, so one connection must not have two callers reading from it at once.
 */
#include "platform/systemvpn/ViciClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hv::vici {
namespace {

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::variant<std::unique_ptr<ViciClient>, std::string> ViciClient::connect(
    const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // Equal is too long as well: the terminating NUL copied below needs a byte of its own.
    if (path.size() >= sizeof(address.sun_path)) return std::string("VICI socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return systemError("socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // The text is made before close(), which may change errno.
        const std::string error = systemError(("connect " + path).c_str());
        ::close(fd);
        return error;
    }
    return std::unique_ptr<ViciClient>(new ViciClient(fd));
}

ViciClient::~ViciClient() {
    ::close(fd_);
}

// Wakes a reader blocked in poll() without a deadline, as in nextEvent(). The descriptor stays
// open until the destructor, so its number cannot be given to another file while a reader still
// uses it.
void ViciClient::shutdown() {
    shutDown_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

std::optional<std::string> ViciClient::send(const Packet& packet) {
    const auto payload = encodePacket(packet);
    if (!payload) return std::string("message cannot be encoded");
    // Checked before the size is narrowed to the 32 bits of the header.
    if (payload->size() > maxFrameSize) return std::string("message too large");
    std::string frame;
    const auto size = static_cast<std::uint32_t>(payload->size());
    // Highest byte first: a payload of 300 bytes gets the header 00 00 01 2C.
    frame.push_back(static_cast<char>(size >> 24));
    frame.push_back(static_cast<char>(size >> 16));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
    frame += *payload;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A stream socket may take only part of the frame, so the loop goes on from `sent`.
        // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE would by default end
        // the process.
        const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return systemError("send");
        sent += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Bytes already taken are not put back on failure, so after an error in the middle of a frame the
// stream no longer stands at a frame's start.
std::optional<std::string> ViciClient::readExactly(char* into, std::size_t size,
                                                   std::optional<MonoTime> deadline) {
    std::size_t got = 0;
    while (got < size) {
        if (shutDown_) return std::string("connection shut down");
        int waitMs = -1;
        if (deadline) {
            // Worked out anew each round from the fixed deadline, so signals and partial reads do
            // not lengthen the wait. Rounded up because 0.4 ms left would otherwise become 0 and
            // count as timed out too early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string("timed out");
            waitMs = static_cast<int>(left.count());
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return systemError("poll");
        // The wait ran out; the deadline test at the top of the loop decides.
        if (ready == 0) continue;
        const ssize_t n = ::recv(fd_, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("recv");
        if (n == 0) return std::string("connection closed by charon");
        got += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::variant<Packet, std::string> ViciClient::receive(std::optional<MonoTime> deadline) {
    // Unsigned, so that a byte from 0x80 up is not sign-extended when the length is put together.
    unsigned char header[4];
    if (auto error = readExactly(reinterpret_cast<char*>(header), 4, deadline)) return *error;
    const std::size_t size =
        std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 | header[3];
    // Tested before the buffer is made: a corrupt length could otherwise ask for nearly 4 GiB.
    if (size == 0 || size > maxFrameSize) return std::string("frame of invalid size");
    std::string payload(size, '\0');
    if (auto error = readExactly(payload.data(), size, deadline)) return *error;
    auto packet = decodePacket(payload);
    if (!packet) return std::string("malformed message from charon");
    return std::move(*packet);
}

// The timeout starts once the request is sent and covers the whole wait: events passed to onEvent
// do not extend it. A request that is not an object goes out as an empty one. The response is
// returned as it came, so a failure charon reports inside it is for the caller to find.
std::variant<Message, std::string> ViciClient::command(const std::string& name, const Message& request,
                                                       Duration timeout,
                                                       const std::function<void(const Packet&)>& onEvent) {
    if (auto error =
            send({PacketType::commandRequest, name, request.is_object() ? request : Message::object()})) {
        return *error;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto received = receive(deadline);
        if (auto* error = std::get_if<std::string>(&received)) return *error;
        auto& packet = std::get<Packet>(received);
        switch (packet.type) {
            case PacketType::commandResponse:
                return std::move(packet.message);
            case PacketType::commandUnknown:
                return "charon does not know the command " + name;
            case PacketType::event:
                // Without a handler the event is dropped.
                if (onEvent) onEvent(packet);
                break;
            default:
                return std::string("unexpected packet from charon");
        }
    }
}

// Returns only when charon has confirmed or refused. Events read before that are dropped.
std::optional<std::string> ViciClient::registerEvent(const std::string& name, Duration timeout) {
    if (auto error = send({PacketType::eventRegister, name, Message::object()})) return error;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto received = receive(deadline);
        if (auto* error = std::get_if<std::string>(&received)) return *error;
        const auto& packet = std::get<Packet>(received);
        if (packet.type == PacketType::eventConfirm) return std::nullopt;
        if (packet.type == PacketType::eventUnknown) return "charon does not know the event " + name;
        if (packet.type != PacketType::event) return std::string("unexpected packet from charon");
    }
}

// Waits without limit and passes over packets of other kinds; an error ends it, including the one
// that follows shutdown().
std::variant<Packet, std::string> ViciClient::nextEvent() {
    for (;;) {
        auto received = receive(std::nullopt);
        if (std::holds_alternative<std::string>(received)) return received;
        if (std::get<Packet>(received).type == PacketType::event) return received;
    }
}

}  // namespace hv::vici
