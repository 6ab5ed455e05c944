// Tunnel bring-up through the driver against the same steps typed as plain commands, in the same run and the
// same pair of network namespaces (as root; skipped otherwise).
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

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

// One side's machine: a fresh pair of namespaces with the server peer, a resolver file and the driver.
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

std::string base64OfHex(const std::string& hexKey) {
    std::string bytes;
    for (std::size_t i = 0; i < hexKey.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hexKey.substr(i, 2), nullptr, 16));
    return hv::test::runCommand({"base64", "-w0"}, {std::chrono::seconds(5), bytes}).out;
}

// Waits until no process of the namespace is a wireguard-go any more (its interface and port are free).
void waitForNoDevice(const std::string& ns) {
    for (int i = 0; i < 400; ++i) {
        bool found = false;
        std::istringstream pids(hv::test::runCommand({"ip", "netns", "pids", ns}).out);
        for (pid_t pid; pids >> pid;) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            if (comm >> name && name == "wireguard-go") found = true;
        }
        if (!found) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The driver's bring-up on a clean client namespace: from the start call to vpnStarted.
double driverBringUp(std::map<std::string, double>& split) {
    Rig rig;
    const auto begin = Clock::now();
    {
        test::ScopedNetns inside(rig.peer.client);
        rig.tunnel->startVpn(rig.peer.settings());
    }
    const auto started = rig.observer.at("started");
    split["device"] += ms(rig.observer.at("WG - Configuring network") - begin);
    split["address_mtu"] +=
        ms(rig.observer.at("WG - Originalt Route") - rig.observer.at("WG - Configuring network"));
    split["routes"] += ms(rig.observer.at("WG - Configuring DNS") - rig.observer.at("WG - Originalt Route"));
    split["dns"] +=
        ms(rig.observer.at("WG - Configuring wireguard") - rig.observer.at("WG - Configuring DNS"));
    split["uapi"] += ms(started - rig.observer.at("WG - Configuring wireguard"));
    {
        test::ScopedNetns inside(rig.peer.client);
        rig.tunnel->stopVpn();  // returns once its wireguard-go has ended
    }
    waitForNoDevice(rig.peer.client);
    return ms(started - begin);
}

// The same steps typed as plain commands on a clean client namespace: wireguard-go, wg set, the address,
// state and MTU, the read of the gateway, the four routes, the resolver file and the IPv6 block.
double shellBringUp() {
    Rig rig;
    const auto settings = rig.peer.settings();
    const auto key = rig.dir / "private.key";
    std::ofstream(key) << base64OfHex(settings.privateKey) << "\n";
    const std::string name = "utun90";
    const std::string script =
        "set -e\nwireguard-go " + name + " 2>/dev/null\nwg set " + name + " private-key " + key.string() +
        " listen-port 51820 peer " + base64OfHex(settings.serverKey) +
        " endpoint 198.51.100.1:51820 persistent-keepalive 25 allowed-ips 0.0.0.0/0\n"
        "ip addr add 10.8.0.2/32 dev " +
        name + "\nip link set dev " + name + " up\nip link set dev " + name +
        " mtu 1280\nset -- $(ip -4 route show default)\ngw=$3\n"
        "ip -4 route replace 0.0.0.0/1 dev " +
        name + "\nip -4 route replace 128.0.0.0/1 dev " + name +
        "\nip -4 route replace 198.51.100.1/32 via $gw\nip -4 route replace default dev " + name +
        "\nprintf 'nameserver 10.8.0.1\\n' > " + (rig.dir / "resolv.conf").string() +
        "\nip -6 route replace unreachable ::/1\nip -6 route replace unreachable 8000::/1\n";
    hv::test::CommandResult result;
    Clock::time_point begin, end;
    {
        // Started from a thread inside the namespace, as the driver's commands are: no `ip netns exec`.
        test::ScopedNetns inside(rig.peer.client);
        begin = Clock::now();
        result = hv::test::runCommand({"sh", "-c", script});
        end = Clock::now();
    }
    std::filesystem::remove("/var/run/wireguard/" + name + ".sock");
    waitForNoDevice(rig.peer.client);
    if (!result.ok()) throw std::runtime_error(result.describe());
    return ms(end - begin);
}

// Bring-up through the driver against the shell sequence, alternating, each side on namespaces of its own
// that the other side never touched. One iteration is one pair; ratio = driver time / shell time.
void BM_BringUpVsShell(benchmark::State& state) {
    if (!usable(state)) return;
    std::map<std::string, double> split;
    double driver = 0, shell = 0;
    for (auto _ : state) {
        try {
            const double d = driverBringUp(split);
            const double s = shellBringUp();
            driver += d;
            shell += s;
            state.SetIterationTime((d + s) / 1000.0);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["driver_ms"] = driver / n;
    state.counters["shell_ms"] = shell / n;
    state.counters["ratio_bringup_vs_shell"] = driver / shell;
    for (const auto& [name, total] : split) state.counters["driver_" + name + "_ms"] = total / n;
}
BENCHMARK(BM_BringUpVsShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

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
