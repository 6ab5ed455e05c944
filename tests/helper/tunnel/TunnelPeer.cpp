/*
 * Builds the far end of a tunnel for tests: two linked network namespaces, with a userspace
 * WireGuard server in one and the client's place in the other. The constructor makes both key
 * pairs, starts the server and configures it over its control socket; settings() then gives the
 * client the matching half. Removing and restoring the client's peer entry lets a test break and
 * mend the tunnel from the server side alone.
 */
#include "helper/tunnel/TunnelPeer.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "helper/DeviceUAPI.h"

namespace hv::helper::test {

namespace {

// High half of each byte first, so 0x1f becomes "1f"; the control protocol takes keys in this
// form.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

}  // namespace

std::pair<std::string, std::string> makeKeyPair() {
    unsigned char privateKey[32];
    RAND_bytes(privateKey, sizeof privateKey);
    // X25519 clamping: the low three bits are cleared, the top bit is cleared and the one below it
    // set. A last byte of 0xff becomes 0x7f, and 0x00 becomes 0x40.
    privateKey[0] &= 248;
    privateKey[31] = (privateKey[31] & 127) | 64;
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey, sizeof privateKey);
    unsigned char publicKey[32];
    std::size_t length = sizeof publicKey;
    EVP_PKEY_get_raw_public_key(key, publicKey, &length);
    EVP_PKEY_free(key);
    return {hex(privateKey, 32), hex(publicKey, 32)};
}

TunnelPeer::TunnelPeer() {
    client = net.addNamespace("cli");
    server = net.addNamespace("srv");
    const auto veth =
        net.link({client, std::string(clientIp) + "/24", ""}, {server, std::string(serverIp) + "/24", ""});
    clientVeth = veth.a;
    serverVeth = veth.b;
    net.check(client, {"ip", "route", "add", "default", "via", serverIp});

    std::tie(serverPrivate_, serverPublic_) = makeKeyPair();
    std::tie(clientPrivate_, clientPublic_) = makeKeyPair();
    // Kept in the foreground so that the spawned pid remains the server's; the socket path below
    // is built from it.
    auto& peer =
        net.spawn(server, {"wireguard-go", "wg0"}, {"", {"/var/run/wireguard"}, {"WG_PROCESS_FOREGROUND=1"}});
    // /var/run is a link to /run, and an absolute link would leave the process's root: name /run itself.
    serverSocket_ = "/proc/" + std::to_string(peer.pid()) + "/root/run/wireguard/wg0.sock";
    for (int i = 0; i < 1000 && !std::filesystem::exists(serverSocket_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The socket's file exists from its bind, a moment before wireguard-go listens on it: an empty reply (the
    // connection refused) is asked again.
    const std::string setUp = "set=1\nprivate_key=" + serverPrivate_ +
                              "\nlisten_port=51820\npublic_key=" + clientPublic_ +
                              "\nallowed_ip=10.8.0.2/32\n";
    auto reply = serverUapi(setUp);
    for (int i = 0; i < 500 && reply.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reply = serverUapi(setUp);
    }
    if (DeviceUAPI::parseErrno(reply) != 0)
        throw std::runtime_error("server peer refused its set-up: " + reply);
    net.check(server, {"ip", "addr", "add", std::string(serverTunnelIp) + "/24", "dev", "wg0"});
    net.check(server, {"ip", "link", "set", "wg0", "up"});
}

// A failed exchange becomes an empty string, which the constructor takes as "ask again".
std::string TunnelPeer::serverUapi(const std::string& request) const {
    return DeviceUAPI::exchange(serverSocket_, request, nullptr).value_or("");
}

VPNSettings TunnelPeer::settings() const {
    VPNSettings s;
    s.prefix = "0.0.0.0";
    s.subnet = 0;
    s.serverKey = serverPublic_;
    s.privateKey = clientPrivate_;
    s.serverIp = serverIp;
    s.serverPort = 51820;
    s.peerIp = "10.8.0.2/32";
    s.dnsServers = {serverTunnelIp};
    return s;
}

// The client keeps its own configuration and simply gets no more answers.
void TunnelPeer::removeClientPeer() {
    serverUapi("set=1\npublic_key=" + clientPublic_ + "\nremove=true\n");
}

void TunnelPeer::restoreClientPeer() {
    // Removal also dropped the endpoint, so it is given again; with a keepalive every second the
    // server can make contact without waiting for the client.
    serverUapi("set=1\npublic_key=" + clientPublic_ + "\nendpoint=" + clientIp +
               ":51820\npersistent_keepalive_interval=1\nallowed_ip=10.8.0.2/32\n");
}

}  // namespace hv::helper::test
