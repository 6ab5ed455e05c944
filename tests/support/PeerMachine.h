#pragma once

// The machine the run command sets up, played by a test program: before any thread starts, the program moves
// into a network namespace of its own whose uplink is a link to a second namespace (the gateway, standing for
// the internet too), and sets the run's local WireGuard server up there (tools/run-peers/wireguard-peer.sh).
// The helper and every thread the test starts inherit that namespace; this machine's own network is never
// touched. The peer's scripts are found under HV_RUN_PEERS_DIR, which the including target defines.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace hv::test {

namespace fs = std::filesystem;

// The machine of the run: this process's network namespace, its gateway and the local WireGuard server.
class PeerMachine {
  public:
    static constexpr const char* gatewayAddress = "203.0.113.1";
    // A host beyond the gateway, "on the internet".
    static constexpr const char* internetHost = "198.51.100.1";

    // Must run while the process has only its main thread.
    PeerMachine() {
        if (::geteuid() != 0) {
            whyNot_ = "needs root (network namespaces and the helper)";
            return;
        }
        for (const char* tool : {"ip", "wireguard-go", "wg", "nft", "openssl"}) {
            if (!findTool(tool)) {
                whyNot_ = std::string("needs the tool `") + tool + "`";
                return;
            }
        }
        if (std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()) != 1) {
            whyNot_ = "threads started before the machine's namespace could be entered";
            return;
        }
        try {
            namespaces_ = std::make_unique<NetnsFixture>();
            const auto machine = namespaces_->addNamespace("machine");
            const auto gateway = namespaces_->addNamespace("gateway");
            namespaces_->link({machine, "203.0.113.2/24", "up0"},
                              {gateway, std::string(gatewayAddress) + "/24", "gw0"});
            namespaces_->check(machine, {"ip", "route", "add", "default", "via", gatewayAddress});
            namespaces_->check(gateway,
                               {"ip", "addr", "add", std::string(internetHost) + "/32", "dev", "lo"});
            original_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
            const int inside = ::open(("/run/netns/" + machine).c_str(), O_RDONLY | O_CLOEXEC);
            const bool entered = inside >= 0 && ::setns(inside, CLONE_NEWNET) == 0;
            if (inside >= 0) ::close(inside);
            if (!entered) {
                whyNot_ = "could not enter the machine's namespace";
                return;
            }
        } catch (const std::exception& e) {
            whyNot_ = e.what();
            return;
        }
        // The peer's certificate authority goes into a bundle of the test's own, not the system's.
        const auto up =
            runCommand({"env", "HV_PEER_TRUST_BUNDLE=" + (work_.path() / "trust-bundle.pem").string(),
                        HV_RUN_PEERS_DIR "/wireguard-peer.sh", "up", peerDir().string()},
                       {std::chrono::seconds(60), {}});
        peerUp_ = true;
        if (!up.ok()) whyNot_ = "the WireGuard server did not come up: " + up.describe();
    }
    ~PeerMachine() {
        if (peerUp_) runCommand({HV_RUN_PEERS_DIR "/wireguard-peer.sh", "down", peerDir().string()});
        // Back home before the namespaces (and whatever is still inside them) go.
        if (original_ >= 0) {
            ::setns(original_, CLONE_NEWNET);
            ::close(original_);
        }
    }
    PeerMachine(const PeerMachine&) = delete;
    PeerMachine& operator=(const PeerMachine&) = delete;

    static PeerMachine*& current() {
        static PeerMachine* machine = nullptr;
        return machine;
    }
    const std::optional<std::string>& whyNot() const { return whyNot_; }
    fs::path peerDir() const { return work_.path() / "peer"; }
    // The address the peer chose for its server.
    std::string serverAddress() const {
        std::string address;
        std::ifstream(peerDir() / "server-address") >> address;
        return address;
    }

  private:
    TempDir work_;
    std::unique_ptr<NetnsFixture> namespaces_;
    int original_ = -1;
    bool peerUp_ = false;
    std::optional<std::string> whyNot_;
};

}  // namespace hv::test
