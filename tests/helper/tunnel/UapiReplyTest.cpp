/*
 * Feeds literal reply texts to the static parsers and formatters of DeviceUAPI, and checks a
 * DeviceUAPI object where no device runs. The offline cases work over a temporary directory or a
 * wireguard-go path that does not exist. They read the outcome from the files left behind and from
 * the lines that RecordingObserver keeps.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/DeviceUAPI.h"
#include "helper/tunnel/RecordingObserver.h"
#include "support/TempDir.h"

namespace hv::helper {
namespace {

// One row goes through both parsers, so it states the map and the number separately: an errno such
// as abc stays in the map as text yet has no number.
struct ReplyCase {
    const char* name;
    std::string reply;
    std::map<std::string, std::string> pairs;
    std::optional<std::int32_t> errnoValue;
};

TEST(UapiReply, ParsesPairsAndErrnoAsTheDeviceWritesThem) {
    // No value differs from 0: 0 is a device that accepted the request, no value is a reply
    // without a usable errno. The limit is that of 32 bits, so -2147483648 is returned while
    // -2147483649, one below, is kept as text only.
    const std::vector<ReplyCase> cases = {
        {"plain get reply",
         "listen_port=51820\nlast_handshake_time_sec=1700000000\nerrno=0\n\n",
         {{"listen_port", "51820"}, {"last_handshake_time_sec", "1700000000"}, {"errno", "0"}},
         0},
        {"refused configuration", "errno=-22\n\n", {{"errno", "-22"}}, -22},
        {"empty reply (device unreachable)", "", {}, std::nullopt},
        {"no errno key", "listen_port=1\n\n", {{"listen_port", "1"}}, std::nullopt},
        {"empty value is ignored", "errno=\nkey=value\n", {{"key", "value"}}, std::nullopt},
        {"trailing = after the value is dropped", "errno=5=\n", {{"errno", "5"}}, 5},
        {"three pieces are ignored", "a=b=c\n", {}, std::nullopt},
        {"later line wins", "errno=1\nerrno=-2\n", {{"errno", "-2"}}, -2},
        {"errno not a number", "errno=abc\n", {{"errno", "abc"}}, std::nullopt},
        {"errno with a plus sign", "errno=+7\n", {{"errno", "+7"}}, 7},
        {"errno beyond 32 bits", "errno=-2147483649\n", {{"errno", "-2147483649"}}, std::nullopt},
        {"lowest 32-bit errno", "errno=-2147483648\n", {{"errno", "-2147483648"}}, INT32_MIN},
        {"carriage returns and unicode line separators split lines",
         "a=1\r\nb=2\xE2\x80\xA8"
         "c=3\xC2\x85"
         "d=4\f",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceUAPI::parseUAPIResponse(c.reply), c.pairs);
        EXPECT_EQ(DeviceUAPI::parseErrno(c.reply), c.errnoValue);
    }
}

TEST(UapiReply, FailureReasonNamesTheSystemError) {
    // Negative values are looked up, so -22 gives the system's text for error 22. A positive 5
    // gets the fallback although the system has an error 5.
    EXPECT_EQ(DeviceUAPI::errnoFailureReason(-22), "errno: -22 Invalid argument");
    EXPECT_EQ(DeviceUAPI::errnoFailureReason(-99999), "errno: -99999 Cant Parse Error");
    // INT32_MIN has no positive counterpart in 32 bits, so a plain negation before the lookup
    // would overflow.
    EXPECT_EQ(DeviceUAPI::errnoFailureReason(INT32_MIN), "errno: -2147483648 Cant Parse Error");
    EXPECT_EQ(DeviceUAPI::errnoFailureReason(5), "errno: 5 Cant Parse Error");
}

TEST(UapiReply, SocketPathTooLongForTheAddressCreatesNoSocket) {
    // A Unix socket address on Linux holds 108 bytes of path; this one has 5 + 200 = 205.
    EXPECT_EQ(DeviceUAPI::openUnixSocket("/tmp/" + std::string(200, 'x'), nullptr), -1);
}

TEST(DeviceUAPIOffline, StopDeletesExactlyItsOwnSocket) {
    hv::test::TempDir dir;
    // All three names begin with utun1, so deleting by prefix would take too many files.
    for (const char* name : {"utun1.sock", "utun10.sock", "utun1x"}) std::ofstream(dir / name) << "";
    // Declared outside the block because the device is given its address and must be destroyed
    // first.
    test::RecordingObserver observer;
    {
        DeviceUAPI device(dir.path().string() + "/", "", "utun1", &observer);
        device.stop();
        EXPECT_EQ(device.interfaceName(), "");
        device.stop();  // a second stop has nothing left to do
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "utun1.sock"));
    EXPECT_TRUE(std::filesystem::exists(dir / "utun10.sock"));
    EXPECT_TRUE(std::filesystem::exists(dir / "utun1x"));
    EXPECT_TRUE(observer.hasLine("verbose: DeviceUAPI - deinit"));
}

// Removing a device looks through every process for the wireguard-go serving it; processes that end during
// the look are passed over, not fatal.
TEST(DeviceUAPIOffline, RemoveLooksPastProcessesThatEndMeanwhile) {
    hv::test::TempDir dir;
    pid_t churn = -1;
    // The shell starts one short-lived process after another, so entries keep vanishing while
    // remove goes through the process list.
    const char* argv[] = {"/bin/sh", "-c", "while :; do /bin/true; done", nullptr};
    ASSERT_EQ(::posix_spawn(&churn, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int looks = 0;
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_NO_THROW(
            DeviceUAPI::remove(dir.path().string() + "/", "utun250", std::chrono::milliseconds(0)));
        ++looks;
    }
    ::kill(churn, SIGKILL);
    ::waitpid(churn, nullptr, 0);
    // Shows that the loop ran; without one pass the test would prove nothing.
    EXPECT_GT(looks, 0);
}

TEST(DeviceUAPIOffline, WithoutWireguardGoStartFailsAtOnce) {
    test::RecordingObserver observer;
    // A path where no file exists comes back empty, which is what start then reports.
    DeviceUAPI device("/var/run/wireguard/", DeviceUAPI::locateWireguardGo("/nonexistent/wireguard-go"), "",
                      &observer);
    EXPECT_FALSE(device.start());
    EXPECT_EQ(device.interfaceName(), "");
    EXPECT_TRUE(observer.hasLine("error: WG DeviceUapi - WireguardGo path isEmpty!"));
}

TEST(DeviceUAPIOffline, SendWithoutSocketLogsAndAnswersNothing) {
    hv::test::TempDir dir;
    test::RecordingObserver observer;
    DeviceUAPI device(dir.path().string() + "/", "", "utun7", &observer);
    // The directory is empty, so there is no socket to reach. The caller sees an empty reply,
    // which parses to no pairs and no errno.
    EXPECT_EQ(device.get(), "");
    EXPECT_TRUE(observer.hasLine("error: WG DeviceUapi - Unable to connect to utun7"));
}

// What a support report gets of a device: the facts `wg show` prints, and none of its keys.
TEST(UapiReply, DescribesTheDeviceWithoutItsKeys) {
    // Each key repeats a letter of its own, so a leaked one is easy to tell in the text.
    const std::string privateKey(64, 'a'), peerKey(64, 'b'), presharedKey(64, 'c'), secondKey(64, 'd');
    const std::string reply =
        "private_key=" + privateKey + "\nlisten_port=40001\nfwmark=0\npublic_key=" + peerKey +
        "\npreshared_key=" + presharedKey +
        "\nprotocol_version=1\nendpoint=198.51.100.1:51820\nlast_handshake_time_sec="
        "1700000000\nlast_handshake_time_nsec=5\ntx_bytes=1480\nrx_bytes=2960\n"
        "persistent_keepalive_interval=25\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
        "public_key=" +
        secondKey +
        "\nendpoint=[2001:db8::1]:51820\nlast_handshake_time_sec=0\ntx_bytes=0\nrx_bytes=0\n"
        "persistent_keepalive_interval=0\nallowed_ip=10.9.0.0/24\nerrno=0\n\n";
    // The last argument is the present time: 1700000012 - 1700000000 gives the 12 seconds below.
    // The second peer has 0 for its handshake and keepalive, and both lines are left out.
    const auto text = DeviceUAPI::describe("utun3", reply, 1700000012);
    EXPECT_EQ(text,
              "interface: utun3\n"
              "  listening port: 40001\n"
              "\npeer\n"
              "  endpoint: 198.51.100.1:51820\n"
              "  allowed ips: 0.0.0.0/0, ::/0\n"
              "  latest handshake: 12 seconds ago\n"
              "  transfer: 2960 B received, 1480 B sent\n"
              "  persistent keepalive: every 25 seconds\n"
              "\npeer\n"
              "  endpoint: [2001:db8::1]:51820\n"
              "  allowed ips: 10.9.0.0/24\n"
              "  transfer: 0 B received, 0 B sent\n");
    // Searching for the first 16 digits also finds a key that was printed shortened.
    for (const auto& key : {privateKey, peerKey, presharedKey, secondKey})
        EXPECT_EQ(text.find(key.substr(0, 16)), std::string::npos);
    // A device that does not answer: its name only.
    EXPECT_EQ(DeviceUAPI::describe("utun0", "", 0), "interface: utun0\n");
}

}  // namespace
}  // namespace hv::helper
