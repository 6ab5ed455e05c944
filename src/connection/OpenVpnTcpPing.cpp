/*
 * Measures how long an OpenVPN server takes to answer over TCP. A send claims the probe, opens a
 * socket and posts a chain to the probe I/O thread: connect, write the reset packet, read once.
 * Times are taken on that thread and posted to the main queue, where the base class works out the
 * round trip and reports it. Pending handlers share ownership of the channel but hold the probe
 * weakly, so the probe can go while socket work is under way.
 */
#include "connection/OpenVpnTcpPing.h"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "connection/ProbeIoContext.h"
#include "log/Log.h"
#include "platform/MainQueue.h"

namespace hv::connection {

// The connection and its read buffer; touched only on the probe I/O thread once the send has started.
struct OpenVpnTcpPing::Channel {
    explicit Channel(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::array<std::uint8_t, 2048> buffer{};
};

namespace {

void closeOnIoThread(std::shared_ptr<OpenVpnTcpPing::Channel>&& channel);

}  // namespace

// The length prefix 0x000e is 14: one opcode byte, eight of session ID, one acknowledgement count
// and four of packet ID. With its own two bytes that makes requestSize, 16. The array is static,
// so the asynchronous write can point at it without a copy.
const std::array<std::uint8_t, OpenVpnTcpPing::requestSize>& OpenVpnTcpPing::payload() {
    static const std::array<std::uint8_t, requestSize> bytes = {
        0x00, 0x0e,                                      // length of what follows
        0x38,                                            // P_CONTROL_HARD_RESET_CLIENT_V2, key ID 0
        0x48, 0x56, 0x74, 0x63, 0x70, 0x50, 0x72, 0x62,  // session ID
        0x00,                                            // no acknowledgements
        0x00, 0x00, 0x00, 0x00,                          // message packet ID
    };
    return bytes;
}

std::optional<std::uint16_t> openVpnTcpProbePort(const api::Server& server) {
    for (const auto& configuration : server.configurations) {
        if (!configuration || configuration->type != api::APIProtocol::openvpn_tcp) continue;
        // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before
        // the range check; "443" builds up as 4, 44, 443.
        if (!configuration->port || configuration->port->empty() || configuration->port->size() > 5) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : *configuration->port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

OpenVpnTcpPing::OpenVpnTcpPing() : VpnProtocolPing(api::APIProtocol::openvpn_tcp) {}

// The channel is null when no socket was opened or the time-out already took it, so a close is
// posted at most once.
OpenVpnTcpPing::~OpenVpnTcpPing() {
    if (channel_) closeOnIoThread(std::move(channel_));
}

void OpenVpnTcpPing::send(const std::string& address, std::uint16_t port, double timeoutSeconds,
                          Completion onCompletion) {
    setCompletionFirst(std::move(onCompletion));
    start(address, port, timeoutSeconds);
}

void OpenVpnTcpPing::send(const std::string& address, std::uint16_t port, double timeoutSeconds) {
    start(address, port, timeoutSeconds);
}

void OpenVpnTcpPing::start(const std::string& address, std::uint16_t port, double timeoutSeconds) {
    // Claimed before anything is changed, so a refused second send leaves the first one's address,
    // channel and deadline alone.
    if (!claimSend()) return;
    setServerIp(address);
    asio::error_code error;
    const auto target = asio::ip::make_address(address, error);
    if (error) {
        // Completion and observer run inside this call, before send returns; no channel is kept
        // and no deadline is started.
        failImmediately("Invalid address " + address + ": " + error.message());
        return;
    }
    auto channel = std::make_shared<Channel>(probeIoContext());
    channel->socket.open(target.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), error);
    if (error) {
        failImmediately(error.message());
        return;
    }
    channel_ = channel;

    // Clock and queue are fetched here so that the I/O thread never has to reach through the
    // probe, which may be gone by then.
    const Clock* clock = &this->clock();
    MainQueue* queue = &this->queue();
    auto weak = std::weak_ptr<VpnProtocolPing>(shared_from_this());
    const auto toMain = [weak, queue](std::function<void(OpenVpnTcpPing&)> step) {
        queue->post([weak, step = std::move(step)] {
            // The weak pointer is locked only on the main queue, so the I/O thread never holds the
            // probe or destroys it. The cast holds because the pointer was made from this object.
            if (const auto self = weak.lock()) step(static_cast<OpenVpnTcpPing&>(*self));
        });
    };
    const asio::ip::tcp::endpoint endpoint(target, port);
    asio::post(probeIoContext(), [channel, endpoint, clock, toMain] {
        // A refused or broken connection is not an answer: the deadline ends the probe.
        channel->socket.async_connect(endpoint, [channel, endpoint, clock,
                                                 toMain](const asio::error_code& error) {
            if (error) return;
            asio::async_write(
                channel->socket, asio::buffer(payload()),
                [channel, endpoint, clock, toMain](const asio::error_code& error, std::size_t) {
                    if (error) return;
                    // The clock starts once the write is done, so connecting is not counted: 40 ms
                    // to connect and 25 ms from write to reply give a round trip of 25 ms.
                    const auto sentAt = clock->monotonicNow();
                    // Posted before the read begins, so the start time is queued ahead of the
                    // reply that needs it.
                    toMain([sentAt](OpenVpnTcpPing& ping) {
                        HV_LOG_VERBOSE("socket(_:didWriteDataWithTag:)");
                        ping.requestSent(sentAt);
                    });
                    channel->socket.async_read_some(
                        asio::buffer(channel->buffer),
                        [channel, endpoint, clock, toMain](const asio::error_code& error, std::size_t bytes) {
                            if (error || bytes == 0) return;
                            const auto at = clock->monotonicNow();
                            toMain([at, bytes, host = endpoint.address().to_string()](OpenVpnTcpPing& ping) {
                                HV_LOG_VERBOSE("socket(_:didRead:withTag:)");
                                ping.replyReceived(at, bytes, host);
                            });
                        });
                });
        });
    });
    // Setting the waiting state after the post loses no reply: replies are handled on the main
    // queue, which is still busy with this call.
    startWaiting(timeoutSeconds);
    HV_LOG_VERBOSE("Ping send");
}

// Closing makes a pending connect, write or read end with an error, and its handler then returns
// without reporting.
void OpenVpnTcpPing::didTimeOut() {
    if (channel_) closeOnIoThread(std::move(channel_));
}

namespace {

// The posted task owns the channel until the socket is closed. Errors are ignored because the
// socket may never have connected, in which case the shutdown fails and the close is still needed.
void closeOnIoThread(std::shared_ptr<OpenVpnTcpPing::Channel>&& channel) {
    asio::post(probeIoContext(), [channel = std::move(channel)] {
        asio::error_code ignored;
        channel->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        channel->socket.close(ignored);
    });
}

}  // namespace

}  // namespace hv::connection
