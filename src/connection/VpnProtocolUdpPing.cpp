/*
 * Measures the time from one UDP datagram leaving to the first one coming back. The send opens and
 * binds a socket on the calling thread, then hands it to the probe I/O thread, which starts the
 * receive and then the send. Both handlers read the clock there and post the reading to the main
 * queue, where the base class pairs them. The channel is shared with the handlers, so it outlives
 * the probe while operations are pending.
 */
#include "connection/VpnProtocolUdpPing.h"

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <array>

#include "connection/ProbeIoContext.h"
#include "log/Log.h"
#include "platform/MainQueue.h"

namespace hv::connection {

// The socket and its receive buffer; touched only on the probe I/O thread once the send has started.
struct VpnProtocolUdpPing::Channel {
    explicit Channel(asio::io_context& io) : socket(io) {}
    asio::ip::udp::socket socket;
    std::array<std::uint8_t, 2048> buffer{};
    // Written when the receive completes, long after the call that started it, so it lives in the
    // channel beside the buffer.
    asio::ip::udp::endpoint sender;
};

VpnProtocolUdpPing::VpnProtocolUdpPing(api::APIProtocol protocol, std::vector<std::uint8_t> payload)
    : VpnProtocolPing(protocol), payload_(std::move(payload)) {}

// Nothing closes the socket earlier: after a reply, a time-out or stop() it stays open until the
// probe goes. Without a channel no socket was kept and there is nothing to close.
VpnProtocolUdpPing::~VpnProtocolUdpPing() {
    if (!channel_) return;
    // Closed on the I/O thread; pending operations end there with operation_aborted and report nothing.
    asio::post(probeIoContext(), [channel = std::move(channel_)] {
        asio::error_code ignored;
        channel->socket.close(ignored);
    });
}

void VpnProtocolUdpPing::send(const std::string& address, std::uint16_t port, double timeoutSeconds) {
    if (!claimSend()) return;
    asio::error_code error;
    const auto target = asio::ip::make_address(address, error);
    if (error) {
        failImmediately("Invalid address " + address + ": " + error.message());
        return;
    }
    auto channel = std::make_shared<Channel>(probeIoContext());
    const auto protocol = target.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
    channel->socket.open(protocol, error);
    // Port 0 lets the system choose a free local port. Binding now means the receive can start
    // before anything is sent.
    if (!error) channel->socket.bind(asio::ip::udp::endpoint(protocol, 0), error);
    if (error) {
        failImmediately(error.message());
        return;
    }
    channel_ = channel;
    setServerIp(address);

    const Clock* clock = &this->clock();
    auto weak = std::weak_ptr<VpnProtocolPing>(shared_from_this());
    MainQueue* queue = &this->queue();
    // Steps are posted with a weak pointer that is locked only on the main queue; if the probe is
    // gone by then, the step is dropped.
    const auto toMain = [weak, queue](std::function<void(VpnProtocolUdpPing&)> step) {
        queue->post([weak, step = std::move(step)] {
            if (const auto self = weak.lock()) step(static_cast<VpnProtocolUdpPing&>(*self));
        });
    };
    // The payload is copied into the task because the probe, which owns the original, may be
    // destroyed before it runs.
    asio::post(probeIoContext(), [channel, endpoint = asio::ip::udp::endpoint(target, port),
                                  payload = payload_, clock, toMain] {
        // Started before the send so that a quick answer finds a receive already waiting.
        channel->socket.async_receive_from(
            asio::buffer(channel->buffer), channel->sender,
            [channel, clock, toMain](const asio::error_code& error, std::size_t bytes) {
                if (error) return;
                const auto at = clock->monotonicNow();
                // The address becomes text here, since the channel may be read only on this
                // thread.
                toMain([at, bytes, sender = channel->sender.address().to_string()](VpnProtocolUdpPing& ping) {
                    ping.replyReceived(at, bytes, sender);
                });
            });
        // asio::buffer does not copy, and this task ends before the send completes; the send
        // handler shares the bytes to keep them valid until then.
        auto data = std::make_shared<std::vector<std::uint8_t>>(payload);
        channel->socket.async_send_to(
            asio::buffer(*data), endpoint,
            [channel, data, clock, toMain](const asio::error_code& error, std::size_t) {
                // A datagram that cannot leave is not reported: the deadline ends it.
                if (error) return;
                const auto at = clock->monotonicNow();
                toMain([at](VpnProtocolUdpPing& ping) { ping.requestSent(at); });
            });
    });
    startWaiting(timeoutSeconds);
    HV_LOG_VERBOSE("Ping send");
}

}  // namespace hv::connection
