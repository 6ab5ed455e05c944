// The privileged helper: started on demand by its systemd socket unit (or with --socket PATH), it serves the
// application until no client remains, then exits.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "helper/CharonLauncher.h"
#include "helper/DnsSettings.h"
#include "helper/HVHelper.h"
#include "helper/Ikev2Relay.h"
#include "helper/RemoteLogSink.h"
#include "helper/ResolvConfDnsBackend.h"
#include "helper/ResolvedDnsBackend.h"
#include "helper/StateFolder.h"
#include "helper/Wireguard.h"
#include "log/Log.h"
#include "platform/UserDefaults.h"
#include "platform/systemvpn/ViciIpsecDaemon.h"

#ifndef HV_APPLICATION_PATH
#define HV_APPLICATION_PATH "/usr/bin/halvane-vpn"
#endif
#ifndef HV_CLIENT_GROUP
#define HV_CLIENT_GROUP "halvane"
#endif

namespace {

// What the helper changed on the machine (saved DNS, the route to put back, its devices), kept across
// crashes.
constexpr const char* defaultStatePath = "/var/lib/com.halvanelabs.halvanemac.HVHelper/defaults.json";

hv::helper::HVHelper* gHelperForSignals = nullptr;

void onTerminate(int) {
    if (gHelperForSignals) gHelperForSignals->terminate();
}

// The listening socket systemd passes (LISTEN_FDS with our PID), or -1.
int socketFromSystemd() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (!pid || !fds || std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(fds, nullptr, 10) < 1) {
        return -1;
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return 3;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--socket PATH] [--client PATH] [--client-group NAME|GID] [--state FILE] "
                 "[--resolv-conf FILE] [--vici SOCKET] [--ikev2-ca FILE]\n",
                 program);
    return 2;
}

// systemd-resolved when it runs, else the resolver file; a given file is always used as it is (tests).
std::unique_ptr<hv::helper::DnsBackend> makeDnsBackend(const std::string& resolvConf) {
    if (resolvConf.empty() && hv::helper::ResolvedDnsBackend::isActive()) {
        return std::make_unique<hv::helper::ResolvedDnsBackend>();
    }
    if (resolvConf.empty()) return std::make_unique<hv::helper::ResolvConfDnsBackend>();
    return std::make_unique<hv::helper::ResolvConfDnsBackend>(resolvConf);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);

    hv::helper::HVHelper::Configuration configuration;
    configuration.clientPolicy.allowedClient = HV_APPLICATION_PATH;
    std::string clientGroup = HV_CLIENT_GROUP;
    std::filesystem::path statePath = defaultStatePath;
    std::string resolvConf;
    hv::ViciIpsecDaemon::Options vici;
    // strongSwan's own folder of certificate authorities: trusted for IKEv2 servers beside the system's.
    vici.trustAnchorFolders = {"/etc/swanctl/x509ca"};
    bool socketGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        const std::string value = argv[++i];
        if (option == "--socket") {
            configuration.socketPath = value;
            socketGiven = true;
        } else if (option == "--client") {
            configuration.clientPolicy.allowedClient = value;
        } else if (option == "--client-group") {
            clientGroup = value;
        } else if (option == "--state") {
            statePath = value;
        } else if (option == "--resolv-conf") {
            resolvConf = value;
        } else if (option == "--vici") {
            vici.socket = value;
        } else if (option == "--ikev2-ca") {
            vici.trustAnchors = {value};
            vici.trustAnchorFolders.clear();
        } else {
            return usage(argv[0]);
        }
    }
    configuration.clientPolicy.clientGroup = hv::helper::groupNamed(clientGroup);
    if (!socketGiven) configuration.listeningFd = socketFromSystemd();

    hv::helper::createStateFolder(statePath);
    if (auto error = hv::helper::checkStateLocation(statePath)) {
        std::fprintf(stderr, "%s: %s\n", hv::helper::HVHelper::bundleIdentifier, error->c_str());
        return 1;
    }
    hv::UserDefaults state(statePath, std::filesystem::perms(0600));
    const auto dns = makeDnsBackend(resolvConf);
    auto tunnel = std::make_unique<hv::helper::Wireguard>(state, *dns);
    // What a helper killed with a tunnel up left on the machine goes before any client is served: the
    // application may believe it is disconnected while all traffic goes into a dead tunnel.
    tunnel->recover();
    auto helper = std::make_shared<hv::helper::HVHelper>(configuration, std::move(tunnel));
    // Leak protection of an IKEv2 tunnel and the kill switch never outlive the helper that put them in place.
    hv::helper::LeakProtection({}).remove();
    hv::helper::KillSwitch(configuration.killSwitch).release();
    // Also a machine's charon, which may retransmit for minutes: a server silent for 20 s (after a dead-peer
    // check, 10 s without traffic) ends the tunnel, in about half a minute as with the helper's own charon.
    vici.silentServerLimit = std::chrono::seconds(20);
    vici.onSilentServer = [](const std::string& name) {
        HV_LOG_ERROR("IKEv2: the server of " + name + " has not answered for 20 s: the tunnel is taken down");
    };
    hv::helper::Ikev2Relay::Options relay;
    // charon where a service manager runs it, else started by the helper when a tunnel needs it.
    hv::helper::CharonLauncher::Options charon;
    charon.daemon = std::make_shared<hv::ViciIpsecDaemon>(vici);
    charon.socket = vici.socket;
    const auto launcher = std::make_shared<hv::helper::CharonLauncher>(charon);
    relay.daemon = launcher;
    relay.pushedNameServers = [launcher] { return launcher->pushedNameServers(); };
    // The same backend and saved state as the WireGuard tunnel's: a crash leaves one record, which the next
    // start puts back (recover() above).
    relay.dns = std::make_shared<hv::helper::DnsSettings>(*dns, state, nullptr);
    relay.dns->setOwner("ikev2");
    relay.reports = [weak = std::weak_ptr<hv::helper::HVHelper>(helper)] {
        const auto strong = weak.lock();
        return strong ? strong->remoteProxy() : nullptr;
    };
    const auto ikev2 = std::make_shared<hv::helper::Ikev2Relay>(relay);
    helper->setIkev2Relay(ikev2);
    gHelperForSignals = helper.get();
    struct sigaction action {};
    action.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    auto sink = std::make_shared<hv::helper::RemoteLogSink>(helper);
    hv::log::addSink(sink);
    helper->logVerbose("run()");
    if (auto error = helper->resume()) {
        std::fprintf(stderr, "%s: %s\n", hv::helper::HVHelper::bundleIdentifier, error->c_str());
        hv::log::removeSink(sink);
        return 1;
    }
    const int status = helper->run();
    // No tunnel outlives the helper, also in the machine's charon.
    ikev2->stop();
    hv::log::removeSink(sink);
    gHelperForSignals = nullptr;
    return status;
}
