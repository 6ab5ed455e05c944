#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"
#include "support/HttpsTestServer.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace hv::test {

// A WireGuard server for end-to-end tests: wireguard-go as "wg0" (10.8.0.1/24) in a namespace of a
// NetnsFixture, and its key registration, "GET /addKey?pubkey=KEY" over HTTPS on 127.0.0.1 of the caller's
// namespace, whose port is also the WireGuard port, as on a real server. Each registered key becomes a peer
// with 10.8.0.2/32. Set-up steps that fail throw std::runtime_error. Needs root, wireguard-go, wg and
// nsenter. `listenPort` 0 takes any free one; the key registration listens in the network namespace of the
// thread that makes the server.
class WireguardTestServer {
  public:
    static constexpr const char* tunnelAddress = "10.8.0.1";

    WireguardTestServer(NetnsFixture& fixture, const std::string& ns, TestPki& pki, uint16_t listenPort = 0);

    // The key registration's and the server's port, as text.
    std::string port() const { return std::to_string(addKey_->port()); }
    HttpsTestServer& addKey() { return *addKey_; }
    // Each later key registration answers `delay` after it arrived (its peer is added at once).
    void delayRegistration(std::chrono::milliseconds delay) { registrationDelay_ = delay; }
    BackgroundProcess& process() { return *process_; }
    // Runs argv inside the server's namespaces (its network and its private /var/run/wireguard).
    CommandResult run(std::vector<std::string> argv) const;

  private:
    TempDir dir_;
    std::unique_ptr<HttpsTestServer> addKey_;
    BackgroundProcess* process_ = nullptr;
    std::string publicKey_;
    std::atomic<std::chrono::milliseconds> registrationDelay_{std::chrono::milliseconds(0)};
};

// "%2B" and the like back to their bytes.
std::string urlDecode(const std::string& text);

}  // namespace hv::test
