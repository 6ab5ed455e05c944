#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "emulator/ServiceEmulator.h"
#include "support/Netns.h"
#include "support/TestPki.h"

namespace hv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs fn on a thread that has joined the namespace: sockets it makes, and threads it starts, live there.
void inNamespace(const std::string& ns, const std::function<void()>& fn) {
    std::thread([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
        fn();
    }).join();
}

// Answers every DNS query on 127.0.0.1:53 with "no such name".
class NxDomainServer {
  public:
    explicit NxDomainServer(const std::string& ns) {
        inNamespace(ns, [&] {
            fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            timeval wait{0, 100000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        });
        thread_ = std::thread([this] {
            while (!stop_) {
                unsigned char packet[512];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n < 12) continue;
                packet[2] = 0x81;  // answer, recursion desired
                packet[3] = 0x83;  // recursion available, NXDOMAIN
                ::sendto(fd_, packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        });
    }
    ~NxDomainServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Collected {
    nlohmann::json sections;
    std::chrono::milliseconds took{};
    std::string diagnostics;
};

// The tools of packages the application's package neither depends on nor recommends, which a default
// install lacks: the collection runs with each of them hidden.
const std::vector<std::string> kToolsNotInstalled = {"/usr/sbin/ifconfig", "/usr/bin/netstat",
                                                     "/usr/bin/curl", "/usr/bin/wg"};

Collected collectIn(NetnsFixture& netns, const std::string& ns, const std::vector<std::string>& env,
                    const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-c",
        "while [ \"$1\" != -- ]; do [ ! -e \"$1\" ] || mount --bind /dev/null \"$1\" "
        "|| exit 1; shift; done; shift; exec \"$@\"",
        "sh"};
    argv.insert(argv.end(), kToolsNotInstalled.begin(), kToolsNotInstalled.end());
    argv.push_back("--");
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(HV_COLLECT_TOOL);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back("api.feedback.test");
    const auto begin = std::chrono::steady_clock::now();
    const CommandResult result = netns.run(ns, argv);
    Collected collected;
    collected.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    collected.diagnostics = result.err;
    EXPECT_TRUE(result.ok()) << result.describe();
    collected.sections = nlohmann::json::parse(result.out, nullptr, false);
    return collected;
}

class CollectNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!requireRoot()) return;
        for (const char* tool : {"dig", "unshare"}) {
            if (!requireTool(tool)) return;
        }
    }
};

// On a default install, where only the package's own dependencies provide tools, every section is there:
// the interfaces and routes from iproute2, the status ping through the application's own HTTP library, the
// tunnel from the privileged helper (it alone may read it, and it never hands out a key).
TEST_F(CollectNetnsTest, EverySectionOnADefaultInstallWhereTheNetworkAnswers) {
    NetnsFixture netns;
    const std::string ns = netns.addNamespace("fbfull");
    netns.writeEtcFile(ns, "hosts", "127.0.0.1 localhost\n127.0.0.1 api.feedback.test\n");
    netns.writeEtcFile(ns, "resolv.conf", "nameserver 127.0.0.1\n");
    NxDomainServer dns(ns);

    TestPki pki;
    const CertFiles leaf = pki.leaf("api", LeafOptions{{"api.feedback.test"}, {}});
    emulator::EmulatorOptions options;
    options.port = 443;
    options.certificatePath = leaf.chain.string();
    options.keyPath = leaf.key.string();
    emulator::ServiceEmulator api(options);
    inNamespace(ns, [&] { ASSERT_TRUE(api.start()); });
    api.script("GET", "status/ping", {200, {}, "pong", {}}, 0);

    // The helper, with the collecting program as its client.
    const std::string socket = (pki.dir() / "helper.sock").string();
    std::ofstream(pki.dir() / "resolv.conf") << "nameserver 127.0.0.1\n";
    auto& helper = netns.spawn(
        ns, {HV_HELPER_EXE, "--socket", socket, "--client", HV_COLLECT_TOOL, "--state",
             (pki.dir() / "state.json").string(), "--resolv-conf", (pki.dir() / "resolv.conf").string()});
    for (int i = 0; i < 300 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(socket)) << helper.output();

    const Collected collected = collectIn(netns, ns, {"ftp_proxy=http://agent:s3cret@proxy.test:3128"},
                                          {"--helper-socket", socket, "--ca", pki.root().cert.string()});
    const auto& s = collected.sections;
    ASSERT_TRUE(s.is_object());
    std::cout << "collection on a default install: " << collected.diagnostics;
    for (const char* title :
         {"OS Version", "App version", "sw_vers", "ifconfig", "Routes (netstat -rn)", "Device info (uname)",
          "DNS test (dig api.feedback.test)", "DNS config (scutil --dns)", "Proxy config (scutil --proxy)",
          "Network config (scutil --nwi)", "Ping API (curl -vvv https://api.feedback.test/hv/status/ping)",
          "VPN config (scutil --nc list)", "App settings", "App.log", "Experiments"}) {
        EXPECT_TRUE(s.contains(title)) << title;
    }
    EXPECT_THAT(s.value("ifconfig", ""), HasSubstr("lo: <LOOPBACK"));
    EXPECT_THAT(s.value("ifconfig", ""), HasSubstr("RX:"));
    EXPECT_THAT(s.value("Routes (netstat -rn)", ""), HasSubstr("dev lo"));
    const auto ping = s.value("Ping API (curl -vvv https://api.feedback.test/hv/status/ping)", "");
    EXPECT_EQ(ping.rfind("pong\n", 0), 0u) << ping;
    EXPECT_THAT(ping, HasSubstr("> GET /hv/status/ping HTTP/"));
    EXPECT_THAT(ping, HasSubstr("< HTTP/"));
    EXPECT_THAT(s.value("DNS test (dig api.feedback.test)", ""), HasSubstr("NXDOMAIN"));
    EXPECT_THAT(s.value("DNS config (scutil --dns)", ""), HasSubstr("nameserver 127.0.0.1"));
    EXPECT_THAT(s.value("Proxy config (scutil --proxy)", ""),
                HasSubstr("ftp_proxy : http://OBFUSCATED@proxy.test:3128"));
    EXPECT_EQ(s.value("VPN config (scutil --nc list)", ""), "status: disconnected\n");
    EXPECT_THAT(s.dump(), Not(HasSubstr("s3cret")));
}

TEST_F(CollectNetnsTest, OnlyLoopbackLeavesOutTheNetworkSectionsAndEndsInTime) {
    NetnsFixture netns;
    const std::string ns = netns.addNamespace("fbdead");
    const Collected collected = collectIn(netns, ns, {}, {"--helper-socket", "/nonexistent/helper.sock"});
    const auto& s = collected.sections;
    ASSERT_TRUE(s.is_object());
    std::cout << "collection with only lo: " << collected.diagnostics;
    EXPECT_FALSE(s.contains("DNS test (dig api.feedback.test)"));
    EXPECT_FALSE(s.contains("Ping API (curl -vvv https://api.feedback.test/hv/status/ping)"));
    EXPECT_FALSE(s.contains("VPN config (scutil --nc list)")) << "no helper to ask";
    EXPECT_THAT(s.value("ifconfig", ""), HasSubstr("lo:"));
    for (const char* title : {"OS Version", "App version", "sw_vers", "Device info (uname)",
                              "Network config (scutil --nwi)", "App settings"}) {
        EXPECT_TRUE(s.contains(title)) << title;
    }
    EXPECT_LT(collected.took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace hv::test
