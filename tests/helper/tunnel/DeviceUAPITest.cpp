#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "helper/DeviceUAPI.h"
#include "helper/tunnel/RecordingObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "support/Netns.h"

namespace hv::helper {
namespace {

const std::string kPrivateKey = "e84b5a6d2717c1003a13b431570353dbaca9146cf150c5f8575680feba52027a";
const std::string kPeerKey = "b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33";

class DeviceUAPITest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!hv::test::requireRoot() || !hv::test::requireTool("wireguard-go")) return;
        client_ = net_.addNamespace("cli");
    }
    hv::test::NetnsFixture net_;
    std::string client_;
};

// The lowest utunN at or above `from` whose control socket nobody holds (the socket folder is shared by
// every network namespace of the machine).
std::string lowestFreeName(int from) {
    for (int n = from;; ++n) {
        const std::string name = "utun" + std::to_string(n);
        if (!std::filesystem::exists(DeviceUAPI::socketPathFor(DeviceUAPI::defaultBasePath, name)))
            return name;
    }
}

TEST_F(DeviceUAPITest, CreatesOnLowestFreeNameTalksUapiAndStops) {
    for (const char* taken : {"utun0", "utun1", "utun2"}) {
        net_.check(client_, {"ip", "tuntap", "add", "dev", taken, "mode", "tap"});
    }
    test::RecordingObserver observer;
    test::ScopedNetns inside(client_);
    DeviceUAPI device(DeviceUAPI::defaultBasePath, DeviceUAPI::locateWireguardGo(), "", &observer);
    const std::string expected = lowestFreeName(3);
    ASSERT_TRUE(device.start());
    EXPECT_EQ(device.interfaceName(), expected);
    EXPECT_TRUE(net_.run(client_, {"ip", "link", "show", expected}).ok());

    EXPECT_EQ(DeviceUAPI::parseErrno(device.get()), 0);
    EXPECT_EQ(DeviceUAPI::parseErrno(device.set("private_key=" + kPrivateKey +
                                                "\nlisten_port=0\npublic_key=" + kPeerKey +
                                                "\nendpoint=192.0.2.1:51820\n")),
              0);
    const auto state = DeviceUAPI::parseUAPIResponse(device.get());
    EXPECT_EQ(state.at("public_key"), kPeerKey);
    EXPECT_EQ(state.at("endpoint"), "192.0.2.1:51820");
    EXPECT_EQ(DeviceUAPI::parseErrno(device.set("private_key=not-hex\n")), -22);

    const std::string socket = device.socketPath();
    device.stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(net_.run(client_, {"ip", "link", "show", expected}).ok()) << "the interface should be gone";
    EXPECT_EQ(device.interfaceName(), "");
}

// wireguard-go runs as root, so only a program that nobody but root can change may be started.
TEST_F(DeviceUAPITest, AcceptsOnlyARootOwnedUnwritableWireguardGo) {
    if (client_.empty()) return;
    EXPECT_EQ(DeviceUAPI::locateWireguardGo(), DeviceUAPI::defaultWireguardGoPath);
    EXPECT_EQ(DeviceUAPI::locateWireguardGo("/nonexistent/wireguard-go"), "");

    // /tmp is writable by everyone, so a copy there would never pass: use a root-only folder in /run.
    char pattern[] = "/run/hv-wggo-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    ::chmod(dir.c_str(), 0755);
    const auto copy = dir / "wireguard-go";
    std::filesystem::copy_file(DeviceUAPI::defaultWireguardGoPath, copy);
    struct Case {
        const char* name;
        mode_t fileMode;
        mode_t dirMode;
        uid_t owner;
        bool accepted;
    };
    for (const Case& c :
         {Case{"root-owned 0755", 0755, 0755, 0, true}, Case{"writable by others", 0757, 0755, 0, false},
          Case{"writable by the group", 0775, 0755, 0, false},
          Case{"folder writable by others", 0755, 0777, 0, false},
          Case{"owned by another user", 0755, 0755, 65534, false},
          Case{"not executable", 0644, 0755, 0, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(copy.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
        ASSERT_EQ(::chown(copy.c_str(), c.owner, 0), 0);
        EXPECT_EQ(DeviceUAPI::locateWireguardGo(copy.string()), c.accepted ? copy.string() : "");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hv::helper
