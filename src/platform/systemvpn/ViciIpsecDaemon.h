#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/systemvpn/IpsecDaemon.h"
#include "platform/systemvpn/ViciClient.h"

namespace hv {

// strongSwan's charon (with the kernel-libipsec back end, so the tunnel is a tun device) driven over its VICI
// socket. The socket is root's: this runs in the helper, or in tests run as root.
class ViciIpsecDaemon final : public IpsecDaemon {
  public:
    struct Options {
        std::filesystem::path socket = "/var/run/charon.vici";
        // PEM files of the certificate authorities a server certificate may chain to.
        std::vector<std::filesystem::path> trustAnchors = {"/etc/ssl/certs/ca-certificates.crt"};
        Duration commandTimeout = std::chrono::seconds(10);
    };

    explicit ViciIpsecDaemon(Options options);
    ~ViciIpsecDaemon() override;

    std::optional<std::string> probe() override;
    std::optional<std::string> load(const Ikev2Tunnel& tunnel) override;
    std::optional<std::string> initiate(const std::string& name, Duration timeout) override;
    std::optional<std::string> terminate(const std::string& name, Duration timeout) override;
    bool isEstablished(const std::string& name) override;
    std::optional<std::string> watch(EventHandler handler) override;
    void stopWatching() override;

    // The load-conn message of a tunnel (without secrets), for tests and logs.
    static vici::Message connectionMessage(const Ikev2Tunnel& tunnel);

  private:
    std::variant<vici::Message, std::string> run(const std::string& command, const vici::Message& request,
                                                 Duration timeout);

    const Options options_;
    std::mutex watchMutex_;
    std::unique_ptr<vici::ViciClient> events_;
    std::thread watcher_;
};

}  // namespace hv
