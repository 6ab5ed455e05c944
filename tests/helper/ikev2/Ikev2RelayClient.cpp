// Stand-in application for the IKEv2 relay tests: run as an unprivileged member of the helper's group, it
// drives the system VPN configuration with charon reached through the helper, and prints what happened.
//
//   ikev2_relay_client SOCKET DIR SERVER-IP SERVER-ID USER SECRET LEAK(0|1) LOCAL(0|1) STEP...
//   steps: connect (waits until connected), start (starts, without waiting), disconnect (waits until
//          disconnected; prints how long that took), hold=MS, until=FILE, sleep (the machine announces sleep;
//          waits until disconnected), hostile, lost (waits up to 120 s for the connected tunnel to be lost;
//          prints after how long)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include "ipc/HelperConnection.h"
#include "ipc/HelperToolProtocol.h"
#include "ipc/Ikev2Relay.h"
#include "platform/RunLoop.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/systemvpn/SystemVpnConfiguration.h"
#include "vpncore/VpnManagerIkev2Relay.h"

namespace {

// Passes the helper's up/down reports to the daemon, as the application's exported object does.
class Reports : public hv::ipc::HelperToolProtocol {
  public:
    // Empty until main has made the daemon, which needs a connection, which in turn needs this
    // object; setting it afterwards breaks that circle.
    std::shared_ptr<hv::vpncore::Ikev2RelayDaemon> daemon;
    void logVerbose(const std::string&) override {}
    void logInfo(const std::string&) override {}
    void logDebug(const std::string&) override {}
    // Goes to stdout among the step results, so whoever reads the output sees the helper's errors
    // in their place.
    void logError(const std::string& text) override { std::printf("helper error: %s\n", text.c_str()); }
    void vpnStarting() override {}
    void vpnStartedWithFailReason(const std::optional<std::string>&) override {}
    void vpnStopping() override {}
    void vpnStopped() override {}
    void vpnTunnelDead() override {}
    void vpnTunnelRevived() override {}
    void vpnTunnelKilled() override {}
    void setMTUResponseWithSucceded(bool) override {}
    void getMTUResponseWithMtuSize(const std::optional<std::string>&) override {}
    void mtuTestFinishedWithMtuSize(const std::optional<std::string>&) override {}
    void ikev2TunnelDidChange(const std::string& name, bool up) override {
        // A report that comes before the daemon is set is dropped. The local copy keeps the daemon
        // alive during the call.
        if (const auto d = daemon) d->tunnelDidChange(name, up);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Program name and eight fixed arguments make nine, so ten means at least one step; the steps
    // begin at index 9.
    if (argc < 10) {
        std::fprintf(stderr, "usage: %s SOCKET DIR SERVER-IP SERVER-ID USER SECRET LEAK LOCAL STEP...\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path socket = argv[1];
    const std::filesystem::path dir = argv[2];
    hv::RunLoop loop;
    // Installed before the objects below are made and taken out again only after the VPN object is
    // gone.
    hv::MainQueue::install(&loop);
    hv::SecretStore::setShared(std::make_shared<hv::FileSecretStore>(dir / "secrets.json"));
    // Stored under "vpn" and the user name; the password reference built further down names the
    // same pair and would find nothing if either differed.
    hv::SecretStore::shared().write({"vpn", argv[5], argv[6], "", ""});

    auto reports = std::make_shared<Reports>();
    std::shared_ptr<hv::ipc::HelperConnection> connection;
    std::mutex connectionMutex;
    const auto daemonConnection =
        [&]() -> std::variant<std::shared_ptr<hv::ipc::HelperConnection>, std::string> {
        // Held over both the check and the replacement, so two callers at once cannot each open a
        // connection.
        std::lock_guard lock(connectionMutex);
        // A working connection is reused; one that has become invalid is replaced at the next
        // call, so a step can go on after the helper has dropped the old one.
        if (!connection || !connection->isValid()) {
            auto made = hv::ipc::HelperConnection::connect(socket, reports);
            // A failed attempt returns its text and stores nothing, so the next call tries again.
            if (auto* error = std::get_if<std::string>(&made)) return *error;
            connection = std::move(std::get<0>(made));
        }
        return connection;
    };
    auto daemon = std::make_shared<hv::vpncore::Ikev2RelayDaemon>(daemonConnection);
    // Closes the circle: the helper's tunnel reports now reach the daemon through the exported
    // object.
    reports->daemon = daemon;

    hv::SystemVpnConfiguration::Options options;
    options.profilePath = dir / "ikev2-profile.json";
    options.daemon = daemon;
    // The same loop the steps below run while they wait; a step that only slept would leave its
    // work undone.
    options.queue = &loop;
    options.ikeProposal = "aes256-sha256-modp2048";
    options.espProposal = "aes256-sha256-modp2048";
    auto vpn = std::make_unique<hv::SystemVpnConfiguration>(options);
    hv::Ikev2ProtocolSettings settings;
    settings.serverAddress = argv[3];
    settings.remoteIdentifier = argv[4];
    settings.localIdentifier = "client";
    settings.username = argv[5];
    // The profile gets a reference to the stored secret, not the password itself.
    settings.passwordReference = hv::SecretStore::persistentReference("vpn", argv[5]);
    // Only the exact text "1" turns this on; anything else counts as off. The next option is read
    // the same way.
    settings.includeAllNetworks = std::string(argv[7]) == "1";
    settings.excludeLocalNetworks = std::string(argv[8]) == "1";
    settings.mtu = 1300;
    // The sleep step depends on this: it waits for the announcement alone to bring the tunnel
    // down.
    settings.disconnectOnSleep = true;
    vpn->profile().protocolConfiguration = settings;
    vpn->profile().enabled = true;
    bool saved = false;
    vpn->saveToPreferences([&](auto error) { saved = !error; });
    // An error leaves saved false, and the wait then ends after five seconds.
    loop.runUntil([&] { return saved; }, std::chrono::seconds(5));

    const auto status = [&] { return vpn->connection().status(); };
    // Becomes 1 only when a connect step is refused. A wait that times out is printed but leaves
    // the exit code at 0, so the output has to be read as well.
    int result = 0;
    for (int i = 9; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "connect") {
            if (auto error = vpn->connection().startVPNTunnel()) {
                std::printf("failed: %s\n", error->localizedDescription.c_str());
                result = 1;
                // Leaves the loop over the steps, so the remaining ones are not run.
                break;
            }
            // The daemon's refusal (no answer, no events) ends the attempt with its reason.
            const auto& refused = vpn->connection().startError();
            // refused is a reference into the connection, so an error set while the loop runs is
            // seen here; a copy would stay empty and the wait would last the full 30 seconds.
            const bool up =
                loop.runUntil([&] { return status() == hv::SystemVpnStatus::connected || refused; },
                              std::chrono::seconds(30));
            if (refused) {
                std::printf("failed: %s\n", refused->localizedDescription.c_str());
                result = 1;
                break;
            }
            std::printf("%s\n", up ? "connected" : "not connected");
        } else if (step == "start") {
            const auto error = vpn->connection().startVPNTunnel();
            // A failure here is only printed: later steps still run, unlike after a refused
            // connect.
            std::printf("%s\n", error ? ("failed: " + error->localizedDescription).c_str() : "starting");
        } else if (step == "disconnect") {
            // Taken before the stop is asked for, so the printed time covers the whole way to the
            // disconnected status. The steady clock is not moved by changes to the system time.
            const auto asked = std::chrono::steady_clock::now();
            vpn->connection().stopVPNTunnel();
            const bool down = loop.runUntil([&] { return status() == hv::SystemVpnStatus::disconnected; },
                                            std::chrono::seconds(15));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - asked);
            std::printf("%s in %lld ms\n", down ? "disconnected" : "still up",
                        static_cast<long long>(took.count()));
        } else if (step == "sleep") {
            hv::NotificationCenter::defaultCenter().post(hv::SystemVpnConfiguration::willSleepNotification);
            const bool down = loop.runUntil([&] { return status() == hv::SystemVpnStatus::disconnected; },
                                            std::chrono::seconds(15));
            std::printf("%s\n", down ? "asleep, disconnected" : "asleep, still up");
        } else if (step == "lost") {
            const auto from = std::chrono::steady_clock::now();
            // Any status but connected ends the wait, so without a tunnel that is up this prints a
            // loss after 0 s.
            const bool lost = loop.runUntil([&] { return status() != hv::SystemVpnStatus::connected; },
                                            std::chrono::seconds(120));
            // Rounded down: a loss after 1.9 seconds prints 1.
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - from);
            std::printf("%s %lld s\n", lost ? "lost after" : "still connected after",
                        static_cast<long long>(seconds.count()));
        } else if (step.rfind("hold=", 0) == 0) {
            // Skips the five characters of "hold=", so hold=1500 runs the loop for 1500 ms. Events
            // are still handled in that time, and text that is no number counts as 0.
            loop.runFor(std::chrono::milliseconds(std::atoi(step.c_str() + 5)));
        } else if (step.rfind("until=", 0) == 0) {
            const std::filesystem::path file = step.substr(6);
            // Lets a script outside decide when to go on. After 60 seconds the next step runs even
            // if the file has not appeared, and nothing is printed.
            loop.runUntil([&] { return std::filesystem::exists(file); }, std::chrono::seconds(60));
        } else if (step == "hostile") {
            // Another connection's name, and a tunnel carrying a script of the caller's choosing.
            std::printf("hostile name: %s\n",
                        daemon->initiate("other", std::chrono::seconds(1)).value_or("accepted").c_str());
            hv::Ikev2Tunnel tunnel;
            tunnel.name = "halvane-ikev2";
            tunnel.serverAddress = argv[3];
            tunnel.remoteIdentifier = argv[4];
            tunnel.localIdentifier = "client";
            tunnel.eapIdentity = argv[5];
            tunnel.eapSecret = argv[6];
            tunnel.ikeProposal = tunnel.espProposal = "aes256-sha256-modp2048";
            std::string data = hv::ipc::encodeIkev2Tunnel(tunnel);
            // The encoded object ends in a closing brace, so inserting before the last character
            // adds a member: {"a":1} would become {"a":1,"updown":"/tmp/hv-evil.sh"}.
            data.insert(data.size() - 1, R"(,"updown":"/tmp/hv-evil.sh")");
            std::promise<std::optional<hv::ipc::Argument>> answer;
            // Sent straight over the connection, because the daemon object takes a tunnel and not
            // its text. std::get throws if no connection could be made.
            std::get<0>(daemonConnection())->request(hv::ipc::selector::ikev2Load, {data}, [&](auto value) {
                answer.set_value(value);
            });
            // Blocks without running the loop, so the answer has to come in on another thread. It
            // also keeps the promise alive until the callback, which holds a reference to it, has
            // set it.
            const auto value = answer.get_future().get();
            // A text is the reason for a refusal; an answer without one is printed as accepted.
            const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
            std::printf("hostile tunnel: %s\n", text ? text->c_str() : "accepted");
            // Lets reports that follow the answer be handled before the next step.
            loop.runFor(std::chrono::milliseconds(300));
        }
        // Output into a pipe is buffered in blocks, so without this a reader waiting for a step's
        // line would not see it in time.
        std::fflush(stdout);
    }
    // Destroyed while its queue and the main queue still exist, as its teardown may use them.
    vpn.reset();
    hv::MainQueue::install(nullptr);
    return result;
}
