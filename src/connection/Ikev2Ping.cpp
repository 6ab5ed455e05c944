#include "connection/Ikev2Ping.h"

#include <vector>

namespace hv::connection {
namespace {

class Writer {
  public:
    explicit Writer(std::array<std::uint8_t, Ikev2Ping::requestSize>& out) : out_(out) {}
    void u8(unsigned v) { out_[at_++] = static_cast<std::uint8_t>(v); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v & 0xff);
    }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    // `count` constant bytes derived from a seed; any fixed content serves, the answer is not parsed.
    void fixed(std::size_t count, unsigned seed) {
        for (std::size_t i = 0; i < count; ++i) u8((seed + i * 37) & 0xff);
    }
    void payloadHeader(unsigned next, unsigned length) {
        u8(next);
        u8(0);  // not critical
        u16(length);
    }
    void transform(unsigned more, unsigned length, unsigned type, unsigned id) {
        u8(more);
        u8(0);
        u16(length);
        u8(type);
        u8(0);
        u16(id);
    }
    void notify(unsigned next, unsigned length, unsigned type) {
        payloadHeader(next, length);
        u8(0);  // protocol ID
        u8(0);  // SPI size
        u16(type);
    }
    std::size_t size() const { return at_; }

  private:
    std::array<std::uint8_t, Ikev2Ping::requestSize>& out_;
    std::size_t at_ = 0;
};

std::array<std::uint8_t, Ikev2Ping::requestSize> buildRequest() {
    std::array<std::uint8_t, Ikev2Ping::requestSize> out{};
    Writer w(out);
    // Header.
    for (unsigned byte : {0x48u, 0x56u, 0x50u, 0x52u, 0x4fu, 0x42u, 0x45u, 0x31u})
        w.u8(byte);                       // initiator SPI
    for (int i = 0; i < 8; ++i) w.u8(0);  // responder SPI
    w.u8(33);                             // next: SA
    w.u8(0x20);                           // version 2.0
    w.u8(34);                             // IKE_SA_INIT
    w.u8(0x08);                           // initiator
    w.u32(0);                             // message ID
    w.u32(Ikev2Ping::requestSize);
    // SA with one proposal of four transforms.
    w.payloadHeader(34, 48);
    w.u8(0);  // last proposal
    w.u8(0);
    w.u16(44);
    w.u8(1);                    // proposal number
    w.u8(1);                    // IKE
    w.u8(0);                    // SPI size
    w.u8(4);                    // transforms
    w.transform(3, 12, 1, 12);  // ENCR AES-CBC
    w.u16(0x800e);              // key length (TV format)
    w.u16(256);
    w.transform(3, 8, 2, 5);   // PRF HMAC-SHA2-256
    w.transform(3, 8, 3, 12);  // INTEG HMAC-SHA2-256-128
    w.transform(0, 8, 4, 2);   // DH MODP-1024
    // Key exchange.
    w.payloadHeader(40, 136);
    w.u16(2);
    w.u16(0);
    w.fixed(128, 0x5a);
    // Nonce.
    w.payloadHeader(41, 20);
    w.fixed(16, 0xa7);
    // Notifications.
    w.notify(41, 8, 16406);   // REDIRECT_SUPPORTED
    w.notify(41, 28, 16388);  // NAT_DETECTION_SOURCE_IP
    w.fixed(20, 0x11);
    w.notify(41, 28, 16389);  // NAT_DETECTION_DESTINATION_IP
    w.fixed(20, 0x22);
    w.notify(0, 8, 16430);  // IKEV2_FRAGMENTATION_SUPPORTED
    return out;
}

std::vector<std::uint8_t> requestBytes() {
    const auto& request = Ikev2Ping::request();
    return {request.begin(), request.end()};
}

}  // namespace

const std::array<std::uint8_t, Ikev2Ping::requestSize>& Ikev2Ping::request() {
    static const auto bytes = buildRequest();
    return bytes;
}

Ikev2Ping::Ikev2Ping() : VpnProtocolUdpPing(api::APIProtocol::ikev2, requestBytes()) {}

}  // namespace hv::connection
