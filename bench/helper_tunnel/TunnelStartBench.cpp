// Tunnel bring-up through the driver against the same steps typed as plain commands, in the same run and the
// same pair of network namespaces (as root; skipped otherwise).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <mutex>

#include <unistd.h>

#include "helper/ResolvConfDnsBackend.h"
#include "helper/Wireguard.h"
#include "helper/tunnel/RecordingObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "helper/tunnel/TunnelPeer.h"
#include "platform/UserDefaults.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

using namespace hv::helper;
using Clock = std::chrono::steady_clock;

// Notes when each bring-up step began, from the driver's own log lines.
class TimingObserver : public test::RecordingObserver {
  public:
    void logDebug(const std::string& text) override {
        stamp(text);
        RecordingObserver::logDebug(text);
    }
    void vpnStarted(const std::optional<std::string>& reason) override {
        stamp("started");
        RecordingObserver::vpnStarted(reason);
    }
    void vpnTunnelKilled() override {
        stamp("killed");
        RecordingObserver::vpnTunnelKilled();
    }
    Clock::time_point at(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (const auto& [text, time] : stamps_) {
            if (text.rfind(prefix, 0) == 0) return time;
        }
        return {};
    }
    void reset() {
        std::lock_guard lock(mutex_);
        stamps_.clear();
    }

  private:
    void stamp(const std::string& text) {
        std::lock_guard lock(mutex_);
        stamps_.emplace_back(text, Clock::now());
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> stamps_;
};

struct Rig {
    test::TunnelPeer peer;
    hv::test::TempDir dir;
    hv::UserDefaults state{dir / "state.json"};
    ResolvConfDnsBackend dns{dir / "resolv.conf"};
    hv::NotificationCenter center;
    TimingObserver observer;
    std::unique_ptr<Wireguard> tunnel;

    explicit Rig(std::chrono::milliseconds socketInterval = std::chrono::seconds(15)) {
        std::ofstream(dir / "resolv.conf") << "nameserver 192.0.2.53\n";
        WireguardOptions options;
        options.socketInterval = socketInterval;
        test::ScopedNetns inside(peer.client);
        tunnel = std::make_unique<Wireguard>(state, dns, options, center);
        tunnel->setHelper(&observer);
    }
    ~Rig() {
        test::ScopedNetns inside(peer.client);
        tunnel.reset();
    }
};

bool usable(benchmark::State& state) {
    if (::geteuid() != 0 || !hv::test::findTool("wireguard-go") || !hv::test::findTool("wg")) {
        state.SkipWithError("needs root, wireguard-go and wg");
        return false;
    }
    return true;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_StartThroughDriver(benchmark::State& state) {
    if (!usable(state)) return;
    Rig rig;
    std::map<std::string, double> split;
    for (auto _ : state) {
        rig.observer.reset();
        const auto begin = Clock::now();
        {
            test::ScopedNetns inside(rig.peer.client);
            rig.tunnel->startVpn(rig.peer.settings());
        }
        const auto started = rig.observer.at("started");
        state.SetIterationTime(std::chrono::duration<double>(started - begin).count());
        split["device"] += ms(rig.observer.at("WG - Configuring network") - begin);
        split["address_mtu"] +=
            ms(rig.observer.at("WG - Originalt Route") - rig.observer.at("WG - Configuring network"));
        split["routes"] +=
            ms(rig.observer.at("WG - Configuring DNS") - rig.observer.at("WG - Originalt Route"));
        split["dns"] +=
            ms(rig.observer.at("WG - Configuring wireguard") - rig.observer.at("WG - Configuring DNS"));
        split["uapi"] += ms(started - rig.observer.at("WG - Configuring wireguard"));
        test::ScopedNetns inside(rig.peer.client);
        rig.tunnel->stopVpn();
    }
    for (const auto& [name, total] : split) state.counters[name + "_ms"] = total / state.iterations();
}
BENCHMARK(BM_StartThroughDriver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same steps as a plain shell sequence: wireguard-go, wg set, ip addr, ip link, ip route.
void BM_StartPlainShell(benchmark::State& state) {
    if (!usable(state)) return;
    Rig rig;
    const auto settings = rig.peer.settings();
    const auto key = rig.dir / "private.key";
    // wg reads base64 keys from a file; convert the hex once, outside the timing.
    {
        std::string bytes;
        for (std::size_t i = 0; i < 64; i += 2)
            bytes += static_cast<char>(std::stoi(settings.privateKey.substr(i, 2), nullptr, 16));
        auto b64 = hv::test::runCommand({"base64", "-w0"}, {std::chrono::seconds(5), bytes}).out;
        std::ofstream(key) << b64 << "\n";
    }
    std::string serverB64;
    {
        std::string bytes;
        for (std::size_t i = 0; i < 64; i += 2)
            bytes += static_cast<char>(std::stoi(settings.serverKey.substr(i, 2), nullptr, 16));
        serverB64 = hv::test::runCommand({"base64", "-w0"}, {std::chrono::seconds(5), bytes}).out;
    }
    const std::string name = "utun90";
    const std::string script =
        "set -e\nwireguard-go " + name +
        " 2>/dev/null\n"
        "wg set " +
        name + " private-key " + key.string() + " listen-port 51820 peer " + serverB64 +
        " endpoint 198.51.100.1:51820 persistent-keepalive 25 allowed-ips 0.0.0.0/0\n"
        "ip addr add 10.8.0.2/32 dev " +
        name + "\nip link set dev " + name + " up\nip link set dev " + name +
        " mtu 1280\nip -4 route add 0.0.0.0/1 dev " + name + "\nip -4 route add 128.0.0.0/1 dev " + name +
        "\nip -4 route add 198.51.100.1/32 via 198.51.100.1\nip -4 route replace default dev " + name + "\n";
    for (auto _ : state) {
        const auto begin = Clock::now();
        const auto result = rig.peer.net.run(rig.peer.client, {"sh", "-c", script});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!result.ok()) state.SkipWithError(result.describe().c_str());
        rig.peer.net.run(rig.peer.client, {"ip", "-4", "route", "replace", "default", "via", "198.51.100.1"});
        rig.peer.net.run(rig.peer.client, {"ip", "-4", "route", "del", "198.51.100.1/32"});
        std::filesystem::remove("/var/run/wireguard/" + name + ".sock");
        for (int i = 0; i < 200 && rig.peer.net.run(rig.peer.client, {"ip", "link", "show", name}).ok();
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}
BENCHMARK(BM_StartPlainShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From deleting the control socket to vpnTunnelKilled, with the socket watcher's interval as the argument.
void BM_NoticeDeletedSocket(benchmark::State& state) {
    if (!usable(state)) return;
    Rig rig(std::chrono::milliseconds(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        rig.observer.reset();
        rig.observer.clear();
        {
            test::ScopedNetns inside(rig.peer.client);
            rig.tunnel->startVpn(rig.peer.settings());
        }
        const auto socket =
            DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, rig.tunnel->interfaceName());
        state.ResumeTiming();
        const auto begin = Clock::now();
        std::filesystem::remove(socket);
        rig.observer.waitFor("vpnTunnelKilled", std::chrono::milliseconds(state.range(0)) * 3);
        state.SetIterationTime(std::chrono::duration<double>(rig.observer.at("killed") - begin).count());
    }
}
BENCHMARK(BM_NoticeDeletedSocket)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
