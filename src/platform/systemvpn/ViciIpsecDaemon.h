#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/systemvpn/IpsecDaemon.h"
#include "platform/systemvpn/ViciClient.h"

namespace hv {

// strongSwan's charon driven over its VICI socket: the helper's own (kernel-libipsec, the tunnel a tun
// device) or the machine's (kernel IPsec or kernel-libipsec, with the machine's settings). The socket is
// root's: this runs in the helper, or in tests run as root.
class ViciIpsecDaemon final : public IpsecDaemon {
  public:
    struct Options {
        std::filesystem::path socket = "/var/run/charon.vici";
        // PEM files of the certificate authorities a server certificate may chain to.
        std::vector<std::filesystem::path> trustAnchors = {"/etc/ssl/certs/ca-certificates.crt"};
        // Folders whose every file (PEM or DER) is a certificate authority more.
        std::vector<std::filesystem::path> trustAnchorFolders;
        Duration commandTimeout = std::chrono::seconds(10);
        // While watched, a tunnel of this daemon's loading whose server has left an exchange (a dead-peer
        // check, a rekeying) unanswered this long is taken down, whatever charon's own retransmits (a
        // machine's charon may try for minutes); none: left to charon. Looked at every check interval.
        std::optional<Duration> silentServerLimit;
        Duration silentServerCheckInterval = std::chrono::seconds(1);
        // Told the name of each tunnel taken down so, on the checking thread.
        std::function<void(const std::string& name)> onSilentServer;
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
    struct SaState {
        bool established = false;
        // An exchange of the IKE SA waits for the server's answer.
        bool waiting = false;
    };

    std::variant<vici::Message, std::string> run(const std::string& command, const vici::Message& request,
                                                 Duration timeout);
    // A connection that receives the tunnels' up and down events.
    std::variant<std::unique_ptr<vici::ViciClient>, std::string> subscribe();
    // The watcher thread's work, until stopWatching().
    void follow(const EventHandler& handler);
    SaState saState(const std::string& name);
    // The silent-server checker's work, until stopWatching().
    void checkServers();

    static constexpr Duration resubscribeInterval = std::chrono::milliseconds(250);

    const Options options_;
    std::mutex watchMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::unique_ptr<vici::ViciClient> events_;
    std::thread watcher_;
    std::thread checker_;
    std::mutex loadedMutex_;
    // The tunnels loaded and not terminated since.
    std::set<std::string> loaded_;
};

}  // namespace hv
