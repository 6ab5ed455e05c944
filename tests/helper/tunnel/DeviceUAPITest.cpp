#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
    // The tun devices of the client's namespace ("3: utun0: <...> ..." lines).
    std::set<std::string> tunDevices() {
        std::set<std::string> names;
        std::istringstream lines(net_.check(client_, {"ip", "-o", "link", "show", "type", "tun"}));
        for (std::string line; std::getline(lines, line);) {
            const auto from = line.find(": ") + 2;
            names.insert(line.substr(from, line.find(':', from) - from));
        }
        return names;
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

// A wireguard-go whose first run made the device and then outlived its time-out (on a busy machine): it is
// killed, but the device its background copy serves stays. The start removes it before it tries the next
// name, and a device it could not remove stays recorded, so nothing is left that no one knows of.
TEST_F(DeviceUAPITest, ADeviceWhoseWireguardGoWasKilledAtItsTimeOutIsRemoved) {
    if (client_.empty()) return;
    char pattern[] = "/run/hv-wggo-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    ::chmod(dir.c_str(), 0755);
    const auto standIn = dir / "wireguard-go";
    {
        // The first run makes the device, then hangs past the time-out; later runs are plain ones.
        std::ofstream out(standIn);
        out << "#!/bin/sh\n"
            << DeviceUAPI::defaultWireguardGoPath << " \"$1\" || exit 1\n"
            << "[ -e " << (dir / "hung").string() << " ] && exit 0\n"
            << ": > " << (dir / "hung").string() << "\n"
            << "exec sleep 10\n";
    }
    ::chmod(standIn.c_str(), 0755);

    std::vector<std::pair<std::string, bool>> hooks;
    std::string started;
    {
        test::RecordingObserver observer;
        test::ScopedNetns inside(client_);
        DeviceUAPI device(DeviceUAPI::defaultBasePath, DeviceUAPI::locateWireguardGo(standIn.string()), "",
                          &observer);
        ASSERT_TRUE(
            device.start([&](const std::string& name, bool created) { hooks.emplace_back(name, created); }));
        started = device.interfaceName();
        // What the hooks leave recorded is exactly what exists.
        std::set<std::string> recorded;
        for (const auto& [name, created] : hooks) {
            if (created) {
                recorded.insert(name);
            } else {
                recorded.erase(name);
            }
        }
        const auto present = tunDevices();
        EXPECT_EQ(present, recorded) << "a device exists that no record names, or the reverse";
        EXPECT_EQ(present, std::set<std::string>{started});
        device.stop();
    }
    EXPECT_EQ(tunDevices(), std::set<std::string>{});
    for (const auto& entry : std::filesystem::directory_iterator(DeviceUAPI::defaultBasePath)) {
        const auto file = entry.path().filename().string();
        for (const auto& [name, created] : hooks) EXPECT_NE(file, name + ".sock") << "socket file left";
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace hv::helper
