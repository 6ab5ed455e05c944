// The local-network questions and the detector's verdicts, asked inside a network namespace of the test's
// own with veth and tun interfaces named as the checks expect (en0, en1, en5, utun3), and with the
// application's physical naming.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "analytics/DefaultExperiments.h"
#include "connection/ConnectionManager.h"
#include "connection/unsecured/NetworkMonitor.h"
#include "connection/unsecured/RFC1918NetworkDetector.h"
#include "connection/wifi/HotspotStatusHelper.h"
#include "foundation/AppNotificationName.h"
#include "foundation/Settings.h"
#include "support/Netns.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/VirtualRunLoop.h"

namespace hv {
namespace {

using connection::IPv4Address;
using connection::NetworkMonitor;
using connection::RFC1918NetworkDetector;

// Runs `work` on a thread that has entered the namespace (the network namespace is per thread).
void inNamespace(const std::string& ns, const std::function<void()>& work) {
    // setns() moves only the calling thread, so a throwaway thread enters the namespace and the
    // test's own thread stays where it was. An ASSERT in here returns from the lambda alone: if
    // entry fails, `work` is not run, the test is marked failed and the caller carries on.
    std::thread thread([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Once the thread has joined, its membership no longer depends on the descriptor, which
        // can be closed before `work` starts.
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        work();
    });
    // Joining before returning keeps the by-reference captures valid and lets the caller read
    // whatever `work` wrote without a lock.
    thread.join();
}

// Like inNamespace(), with the namespace's own /sys (a mount namespace of the thread's own, as `ip netns
// exec` makes): the physical naming asks /sys/class/net, which otherwise shows the test process's interfaces.
// With `cards`, /sys/class/net is a stand-in where just these interfaces have a device behind them, as
// network cards do (no card can be made in a namespace here).
void inNamespaceWithItsSysfs(const std::string& ns, const std::function<void()>& work,
                             const std::vector<std::string>& cards = {}) {
    std::thread thread([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        // The mount changes below must stay in a mount namespace of this thread's own; without
        // this step they would replace /sys for the whole process.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        // A new mount namespace can still share propagation with the one it was copied from.
        // Marking the whole tree private stops the unmount and mounts below from reaching the
        // machine's own /sys.
        ASSERT_EQ(::mount("", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ::umount2("/sys", MNT_DETACH);
        // A fresh sysfs shows the interfaces of the network namespace the mounting thread is in,
        // so this has to come after setns().
        ASSERT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0);
        // With no cards the real sysfs stays in view, where veth and tun interfaces have no
        // `device` entry. Otherwise an empty tmpfs hides it, and only the listed names exist at
        // all.
        if (!cards.empty()) {
            ASSERT_EQ(::mount("tmpfs", "/sys/class/net", "tmpfs", 0, nullptr), 0);
            for (const auto& card : cards)
                std::filesystem::create_directories("/sys/class/net/" + card + "/device");
        }
        work();
    });
    thread.join();
}

std::string addressesText() {
    std::string out;
    for (const auto& a : NetworkMonitor::localIPv4Addresses()) {
        const auto v = a.numericValue();
        out += std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
               std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255) + ";";
    }
    return out;
}

// Builds a host namespace with one private, one link-local and one address-free veth link plus a
// tunnel, and judges interfaces by their literal names. The naming is a process-wide setting, so
// it is changed in SetUp() and put back in TearDown() for the tests that expect the physical one.
class NetworkMonitorNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::requireRoot()) return;
        NetworkMonitor::setInterfaceNaming(NetworkMonitor::InterfaceNaming::literal);
        host_ = netns_.addNamespace("host");
        peer_ = netns_.addNamespace("peer");
        netns_.link({host_, "192.168.1.20/24", "en0"}, {peer_, "192.168.1.1/24", ""});
        netns_.link({host_, "169.254.10.20/16", "en1"}, {peer_, "", ""});
        // en5 starts without an address; each test gives it one through setEn5().
        netns_.link({host_, "", "en5"}, {peer_, "", ""});
        // A tun device only runs while a process holds it open.
        auto& tun = netns_.spawn(host_, {"/usr/bin/python3", "-c",
                                         "import fcntl,os,struct,time\n"
                                         "fd=os.open('/dev/net/tun',os.O_RDWR)\n"
                                         "fcntl.ioctl(fd,0x400454ca,struct.pack('16sH',b'utun3',0x1001))\n"
                                         "print('ready',flush=True)\ntime.sleep(600)\n"});
        // The script prints "ready" only after the ioctl has created utun3, so waiting for it
        // keeps the `ip` commands below from running before the interface exists.
        ASSERT_TRUE(tun.waitForOutput("ready", std::chrono::seconds(10))) << tun.output();
        // This address lies outside the private ranges, so the network would be judged unsafe if
        // the tunnel were counted.
        netns_.check(host_, {"ip", "addr", "add", "203.0.113.9/32", "dev", "utun3"});
        netns_.check(host_, {"ip", "link", "set", "utun3", "up"});
    }
    void TearDown() override {
        NetworkMonitor::setInterfaceNaming(NetworkMonitor::InterfaceNaming::physical);
    }

    // Replaces en5's IPv4 address: the flush comes first so that addresses from earlier calls do
    // not pile up, and an empty string leaves the interface with none.
    void setEn5(const std::string& address) {
        netns_.check(host_, {"ip", "-4", "addr", "flush", "dev", "en5"});
        if (!address.empty()) netns_.check(host_, {"ip", "addr", "add", address, "dev", "en5"});
    }

    test::NetnsFixture netns_;
    std::string host_, peer_;
};

TEST_F(NetworkMonitorNetnsTest, AddressesOfEnInterfacesAgainstThePrivateRanges) {
    inNamespace(host_, [] {
        EXPECT_TRUE(NetworkMonitor::isEn0Up());
        EXPECT_TRUE(NetworkMonitor::isEn1Up());
        EXPECT_EQ(addressesText(), "192.168.1.20;")
            << "link-local en1 and the tunnel's public address are ignored";
        EXPECT_FALSE(NetworkMonitor::isOnNonRFC1918Network());
    });
    struct Row {
        const char* address;
        bool unsafe;
    };
    for (const Row& row : std::vector<Row>{{"172.15.255.255/32", true},
                                           {"172.16.0.0/32", false},
                                           {"172.31.255.255/32", false},
                                           {"172.32.0.0/32", true},
                                           {"100.64.0.1/32", true},
                                           {"198.51.100.7/24", true}}) {
        SCOPED_TRACE(row.address);
        setEn5(row.address);
        inNamespace(host_, [&] { EXPECT_EQ(NetworkMonitor::isOnNonRFC1918Network(), row.unsafe); });
    }
}

TEST_F(NetworkMonitorNetnsTest, En0CountsOnlyWhileUpAndRunningWithIPv6Enough) {
    netns_.check(host_, {"ip", "-4", "addr", "flush", "dev", "en0"});
    // `nodad` skips duplicate address detection, so the address is usable at once instead of
    // staying tentative while the check below runs.
    netns_.check(host_, {"ip", "addr", "add", "2001:db8::20/64", "dev", "en0", "nodad"});
    inNamespace(host_, [] {
        EXPECT_TRUE(NetworkMonitor::isEn0Up()) << "an IPv6 address is enough";
        EXPECT_EQ(addressesText(), "");
    });
    netns_.check(host_, {"ip", "link", "set", "en0", "down"});
    netns_.check(host_, {"ip", "link", "set", "en1", "down"});
    inNamespace(host_, [] { EXPECT_FALSE(NetworkMonitor::isEn0OrEn1Up()); });
}

TEST_F(NetworkMonitorNetnsTest, VerdictsOnStatusAndSsidChanges) {
    test::TempDir dir;
    test::VirtualRunLoop loop;
    UserDefaults defaults{dir / "preferences.json"};
    NotificationCenter center;
    Settings settings{defaults, center, loop.clock(), &loop.loop()};
    // The detector gets this same object through its lambda, so switching leak protection on later
    // in the test takes effect without building a new detector.
    auto experiments = std::make_shared<analytics::DefaultExperiments>(nullptr, [] {});
    std::vector<std::string> verdicts;
    // Flattens a notification to "verdict/ssid/protocol", for example "unsafe/Cafe/wireguard". One
    // recorder serves both notification names, so the list also keeps the order in which safe and
    // unsafe verdicts arrived.
    auto record = [&](const Notification& n) {
        const auto payload = std::any_cast<RFC1918NetworkDetector::RFC1918NetworkNotificationPayload>(
            n.userInfo.at("payload"));
        verdicts.push_back(
            std::string(n.name == RFC1918NetworkDetector::nonRFC1918NetworkDetected ? "unsafe" : "safe") +
            "/" + payload.ssidName + "/" + std::string(vpncore::rawValue(payload.vpnProtocol)));
    };
    auto unsafeToken = center.addObserver(RFC1918NetworkDetector::nonRFC1918NetworkDetected, record);
    auto safeToken = center.addObserver(RFC1918NetworkDetector::rfc1918ComplaintNetworkDetected, record);
    RFC1918NetworkDetector detector({&settings, &center, [&] { return experiments; }});
    auto status = [&](vpncore::VpnConnectionStatus s) {
        center.post(VPN::statusChanged, nullptr, {{connection::ConnectionManager::statusKey, s}});
    };
    auto ssid = [&](const char* name) {
        center.post(connection::HotspotStatusHelper::ssidDidChangeNotification, nullptr,
                    {{"ssid", std::string(name)}});
    };
    setEn5("100.64.3.7/24");
    // The events are posted from inside the namespace because the detector's questions about
    // interfaces are answered for the thread that asks them.
    inNamespace(host_, [&] {
        status(vpncore::VpnConnectionStatus::connected);
        EXPECT_TRUE(verdicts.empty()) << "leak protection off: silent";

        experiments->setCustomLeakProtection({true});
        // While still connecting the verdict is safe in spite of en5's address; the same address
        // becomes unsafe once the status is connected.
        status(vpncore::VpnConnectionStatus::connecting);
        defaults.set("selectedProtocol", "wireguard");
        status(vpncore::VpnConnectionStatus::connected);
        // A new network name alone brings a fresh verdict, judged with the connected status from
        // the earlier post.
        ssid("Cafe");
        // A status value of the wrong type must be ignored: it neither throws nor adds a fourth
        // verdict.
        center.post(VPN::statusChanged, nullptr,
                    {{connection::ConnectionManager::statusKey, std::string("x")}});
    });
    // The dash stands in for the network name until an ssid notification has arrived. The protocol
    // is read anew for each verdict, so it changes from ipsec to wireguard after the preference is
    // set.
    EXPECT_EQ(verdicts, (std::vector<std::string>{"safe/\u2014/ipsec", "unsafe/\u2014/wireguard",
                                                  "unsafe/Cafe/wireguard"}));
    // With en5 empty only en0's private address is left, so the next ssid event turns the verdict
    // to safe without any new status.
    setEn5("");
    verdicts.clear();
    inNamespace(host_, [&] { ssid("Home"); });
    EXPECT_EQ(verdicts, (std::vector<std::string>{"safe/Home/wireguard"}));
}

// The application's naming: only interfaces with a device behind them count, whatever they are called and
// whichever carries the default route.
TEST(NetworkMonitorPhysicalNaming, VirtualInterfacesNeverCountEvenWithPhysicalNamesAndTheDefaultRoute) {
    HV_REQUIRE_ROOT();
    // The setting is shared by the whole process, so this also catches a test that left the
    // literal naming behind.
    ASSERT_EQ(NetworkMonitor::interfaceNaming(), NetworkMonitor::InterfaceNaming::physical);
    test::NetnsFixture netns;
    const auto host = netns.addNamespace("host");
    const auto peer = netns.addNamespace("peer");
    netns.link({host, "198.51.100.20/24", "eth0"}, {peer, "198.51.100.1/24", ""});
    netns.check(host, {"ip", "route", "add", "default", "via", "198.51.100.1"});
    netns.linkToNothing({host, "100.64.7.7/24", "eno1"});
    auto& tun = netns.spawn(host, {"/usr/bin/python3", "-c",
                                   "import fcntl,os,struct,time\n"
                                   "fd=os.open('/dev/net/tun',os.O_RDWR)\n"
                                   "fcntl.ioctl(fd,0x400454ca,struct.pack('16sH',b'wg0',0x1001))\n"
                                   "print('ready',flush=True)\ntime.sleep(600)\n"});
    ASSERT_TRUE(tun.waitForOutput("ready", std::chrono::seconds(10))) << tun.output();
    netns.check(host, {"ip", "addr", "add", "203.0.113.9/32", "dev", "wg0"});
    netns.check(host, {"ip", "link", "set", "wg0", "up"});
    // A second default route with the same metric would be refused; metric 50 lets this one stand
    // beside the route through eth0.
    netns.check(host, {"ip", "route", "add", "default", "dev", "wg0", "metric", "50"});
    inNamespaceWithItsSysfs(host, [] {
        std::set<std::string> names;
        for (const auto& i : NetworkMonitor::interfaceList()) names.insert(i.name);
        // Shows that all three interfaces are visible, so the negative answers below come from the
        // naming rule and not from missing links.
        EXPECT_TRUE(names.count("eth0") && names.count("eno1") && names.count("wg0"));
        EXPECT_FALSE(NetworkMonitor::isEn0Up()) << "the default routes go through a veth and a tunnel";
        EXPECT_FALSE(NetworkMonitor::isEn1Up());
        EXPECT_EQ(addressesText(), "");
        EXPECT_FALSE(NetworkMonitor::isOnNonRFC1918Network()) << "public addresses on virtual links only";
    });

    // eno1 becomes a card: it counts, and is the primary interface once a default route leaves through it.
    inNamespaceWithItsSysfs(host,
                            [] {
                                EXPECT_FALSE(NetworkMonitor::isEn0Up())
                                    << "no default route through the card yet";
                                EXPECT_TRUE(NetworkMonitor::isEn1Up());
                                EXPECT_EQ(addressesText(), "100.64.7.7;");
                                EXPECT_TRUE(NetworkMonitor::isOnNonRFC1918Network())
                                    << "the card's shared address space is unsafe";
                            },
                            {"eno1"});
    // The gateway is inside eno1's /24, so the kernel accepts it although nothing answers there.
    // The route through eth0 has no metric and still ranks ahead of this one, so a virtual link's
    // better route must not hide the card's.
    netns.check(host, {"ip", "route", "add", "default", "via", "100.64.7.1", "dev", "eno1", "metric", "10"});
    inNamespaceWithItsSysfs(host, [] { EXPECT_TRUE(NetworkMonitor::isEn0Up()); }, {"eno1"});
}

// The machine's own uplink, read only: where its default route leaves through a device (a network card, a
// virtual machine's virtio card), that interface is the primary one and its addresses are the local ones.
TEST(NetworkMonitorPhysicalNaming, TheMachinesDefaultRouteDeviceIsThePrimaryInterface) {
    const auto route = test::runCommand({"ip", "-o", "-4", "route", "show", "default"});
    std::istringstream words(route.out);
    std::string word, uplink;
    while (words >> word) {
        if (word == "dev" && words >> uplink) break;
    }
    if (uplink.empty() || !std::filesystem::exists("/sys/class/net/" + uplink + "/device"))
        GTEST_SKIP() << "no IPv4 default route through a device here";
    EXPECT_TRUE(NetworkMonitor::isEn0Up()) << uplink;
    EXPECT_TRUE(NetworkMonitor::isEn1Up());
    const auto addresses = test::runCommand({"ip", "-o", "-4", "addr", "show", "dev", uplink});
    std::istringstream lines(addresses.out);
    std::string line;
    const std::string local = addressesText();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        while (fields >> field && field != "inet") {
        }
        std::string address;
        if (!(fields >> address)) continue;
        address = address.substr(0, address.find('/'));
        // Link-local addresses are left out of the local ones, so they cannot be expected in the
        // text.
        if (address.rfind("169.254.", 0) == 0) continue;
        EXPECT_NE(local.find(address + ";"), std::string::npos) << address << " in " << local;
    }
}

TEST(IPv4Address, OrderAndPrivateRanges) {
    EXPECT_EQ(IPv4Address::literal("1.2.3.4").numericValue(), 0x01020304u);
    EXPECT_LT(IPv4Address::literal("9.255.255.255"), IPv4Address::literal("10.0.0.0"));
    EXPECT_FALSE(IPv4Address::parse("10.0.0"));
    EXPECT_FALSE(IPv4Address::parse("256.0.0.1"));
    EXPECT_TRUE(IPv4Address::literal("10.0.0.0").isRFC1918());
    EXPECT_TRUE(IPv4Address::literal("192.168.255.255").isRFC1918());
    EXPECT_FALSE(IPv4Address::literal("192.169.0.0").isRFC1918());
    EXPECT_FALSE(IPv4Address::literal("11.0.0.0").isRFC1918());
    // parse() reports bad text through its result, whereas literal() ends the process, so this
    // check runs in a child process.
    EXPECT_DEATH(IPv4Address::literal("not an address"), "");
}

}  // namespace
}  // namespace hv
