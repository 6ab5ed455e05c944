#pragma once

#include <condition_variable>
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
    // A daemon that goes away while watched (killed, crashed) takes its tunnels with it: each one reported up
    // is reported down, and the events of the next daemon on the socket are followed once it answers.
    std::optional<std::string> watch(EventHandler handler) override;
    void stopWatching() override;

    // The load-conn message of a tunnel (without secrets), for tests and logs.
    static vici::Message connectionMessage(const Ikev2Tunnel& tunnel);

  private:
    std::variant<vici::Message, std::string> run(const std::string& command, const vici::Message& request,
                                                 Duration timeout);
    // A connection that receives the tunnels' up and down events.
    std::variant<std::unique_ptr<vici::ViciClient>, std::string> subscribe();
    // The watcher thread's work, until stopWatching().
    void follow(const EventHandler& handler);

    static constexpr Duration resubscribeInterval = std::chrono::milliseconds(250);

    const Options options_;
    std::mutex watchMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::unique_ptr<vici::ViciClient> events_;
    std::thread watcher_;
};

}  // namespace hv
