#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Clock.h"
#include "platform/systemvpn/ViciMessage.h"

namespace hv::vici {

// A blocking client of charon's VICI socket (one connection). Commands and event reads block the calling
// thread; use one client per thread. Frames carry a 4-byte big-endian length.
class ViciClient {
  public:
    // charon refuses larger messages; a peer sending one is dropped.
    static constexpr std::size_t maxFrameSize = 512 * 1024;

    static std::variant<std::unique_ptr<ViciClient>, std::string> connect(
        const std::filesystem::path& socket);
    ~ViciClient();
    ViciClient(const ViciClient&) = delete;
    ViciClient& operator=(const ViciClient&) = delete;

    // Sends a command and waits up to `timeout` for its response. Events that arrive meanwhile (the
    // streamed answers of listing commands) go to `onEvent`. Errors are texts: the connection failed, the
    // command is unknown, or the answer did not come in time (the connection is then unusable).
    std::variant<Message, std::string> command(const std::string& name, const Message& request,
                                               Duration timeout,
                                               const std::function<void(const Packet&)>& onEvent = {});
    // Asks charon to send events of that name on this connection.
    std::optional<std::string> registerEvent(const std::string& name, Duration timeout);
    // Waits for the next event; an error once the connection ends or shutdown() is called.
    std::variant<Packet, std::string> nextEvent();
    // Makes a blocked call return with an error; safe from any thread.
    void shutdown();

  private:
    explicit ViciClient(int fd) : fd_(fd) {}
    std::optional<std::string> send(const Packet& packet);
    // Waits for one packet until the deadline (none: forever).
    std::variant<Packet, std::string> receive(std::optional<MonoTime> deadline);
    std::optional<std::string> readExactly(char* into, std::size_t size, std::optional<MonoTime> deadline);

    int fd_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace hv::vici
