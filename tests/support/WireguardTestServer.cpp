#include "support/WireguardTestServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace hv::test {

using namespace std::chrono_literals;

namespace {

// Whether a Unix socket at `path` takes a connection (closed again at once, unused).
bool acceptsConnections(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::string urlDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

WireguardTestServer::WireguardTestServer(NetnsFixture& fixture, const std::string& ns, TestPki& pki,
                                         uint16_t listenPort)
    : addKey_(std::make_unique<HttpsTestServer>(pki.leaf("addkey", {{}, {"127.0.0.1"}}), "127.0.0.1",
                                                listenPort)) {
    SpawnOptions options;
    options.tmpfsDirs = {"/var/run/wireguard"};
    options.env = {"WG_PROCESS_FOREGROUND=1"};
    process_ = &fixture.spawn(ns, {"wireguard-go", "wg0"}, options);
    // A busy machine (every test starting at once) can take seconds to start it. Ready once its control
    // socket takes connections; not asked with `wg`, which removes a socket that refuses it: one that is
    // bound but not yet listening does, and wireguard-go then ended with "Failed to listen on uapi socket".
    // (/var/run is a link to /run, and an absolute link would leave the process's root: /run itself is
    // named.)
    const std::string socket = "/proc/" + std::to_string(process_->pid()) + "/root/run/wireguard/wg0.sock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline && process_->running()) {
        ready = acceptsConnections(socket);
        if (!ready) std::this_thread::sleep_for(20ms);
    }
    if (!ready) throw std::runtime_error("wireguard-go did not come up: " + process_->output());

    const auto privateKey = runCommand({"wg", "genkey"}).out;
    CommandOptions input;
    input.input = privateKey;
    publicKey_ = runCommand({"wg", "pubkey"}, input).out.substr(0, 44);
    std::ofstream(dir_ / "server.key") << privateKey;
    const auto set =
        run({"wg", "set", "wg0", "private-key", (dir_ / "server.key").string(), "listen-port", port()});
    if (!set.ok()) throw std::runtime_error(set.describe());
    fixture.check(ns, {"ip", "addr", "add", std::string(tunnelAddress) + "/24", "dev", "wg0"});
    fixture.check(ns, {"ip", "link", "set", "wg0", "up"});

    addKey_->route("GET", "/addKey", [this](const RecordedRequest& request) {
        const std::string key = urlDecode(request.query().substr(std::string("pubkey=").size()));
        const auto added = run({"wg", "set", "wg0", "peer", key, "allowed-ips", "10.8.0.2/32"});
        if (!added.ok()) return Reply::text(500, added.describe());
        auto reply =
            Reply::json(200, R"({"status":"OK","server_key":")" + publicKey_ + R"(","server_port":)" +
                                 port() + R"(,"peer_ip":"10.8.0.2/32","peer_pubkey":"","dns_servers":[]})");
        reply.delay = registrationDelay_.load();
        return reply;
    });
}

CommandResult WireguardTestServer::run(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"nsenter", "-t", std::to_string(process_->pid()), "-m", "-n"});
    return runCommand(argv);
}

}  // namespace hv::test
