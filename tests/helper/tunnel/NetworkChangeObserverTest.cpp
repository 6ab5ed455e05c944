#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include "helper/NetworkChangeObserver.h"
#include "helper/tunnel/ScopedNetns.h"
#include "platform/NotificationCenter.h"
#include "support/Netns.h"

namespace hv::helper {
namespace {

using namespace std::chrono_literals;

// Collects the key lists of every change notification.
struct Changes {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<std::string>> posts;

    void add(const Notification& n) {
        std::lock_guard lock(mutex);
        posts.push_back(std::any_cast<std::vector<std::string>>(n.userInfo.at("changedKeys")));
        arrived.notify_all();
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return posts.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return posts.size();
    }
};

TEST(NetworkChangeObserver, PostsOneNotificationPerBurstOfRouteChangesInItsNamespace) {
    HV_REQUIRE_ROOT();
    hv::test::NetnsFixture net;
    const auto client = net.addNamespace("cli");
    const auto other = net.addNamespace("other");
    // IPv6 only on loopback: the link's own IPv6 set-up (duplicate detection, its routes) would otherwise
    // post changes at times a busy machine makes unpredictable.
    net.check(client,
              {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
    net.link({client, "192.0.2.2/24", ""}, {other, "192.0.2.1/24", ""});
    net.check(client, {"sysctl", "-qw", "net.ipv6.conf.lo.disable_ipv6=0"});

    NotificationCenter center;
    Changes changes;
    auto token = center.addObserver(NetworkChangeObserver::notificationName,
                                    [&](const Notification& n) { changes.add(n); });
    std::optional<test::ScopedNetns> inside(std::in_place, client);
    NetworkChangeObserver observer(center, nullptr, 100ms);
    inside.reset();
    ASSERT_TRUE(observer.isListening());
    // Let the set-up's own address events pass: the link's IPv6 duplicate detection ends about a second after
    // it is up, later still on a busy machine.
    for (int pass = 0; pass < 8; ++pass) {
        const auto seen = changes.count();
        std::this_thread::sleep_for(1500ms);
        if (changes.count() == seen) break;
    }
    const auto before = changes.count();

    // A default-route swap is two or three kernel events; the listener reports it once. Both changes go in
    // one batch so that a busy machine cannot space them beyond the burst.
    const std::string batch = "/tmp/hv-route-burst-" + std::to_string(::getpid());
    {
        std::ofstream out(batch);
        out << "route replace default via 192.0.2.1\nroute add 198.51.100.0/24 via 192.0.2.1\n";
    }
    net.check(client, {"ip", "-batch", batch});
    std::filesystem::remove(batch);
    ASSERT_TRUE(changes.waitForCount(before + 1, 2s));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(changes.count(), before + 1);
    EXPECT_EQ(changes.posts.back(), std::vector<std::string>{NetworkChangeObserver::ipv4Key});

    // Changes of another network namespace are not this machine's.
    net.check(other, {"ip", "route", "add", "203.0.113.0/24", "via", "192.0.2.2"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(changes.count(), before + 1);

    net.check(client, {"ip", "-6", "route", "add", "2001:db8::/64", "dev", "lo"});
    ASSERT_TRUE(changes.waitForCount(before + 2, 2s));
    EXPECT_EQ(changes.posts.back(), std::vector<std::string>{NetworkChangeObserver::ipv6Key});
}

// A stream of changes closer together than the quiet period must not hold the notification back for as long
// as it lasts: the first one comes within the longest wait.
TEST(NetworkChangeObserver, AStreamOfChangesIsReportedWithinTheLongestWait) {
    HV_REQUIRE_ROOT();
    hv::test::NetnsFixture net;
    const auto client = net.addNamespace("cli");

    NotificationCenter center;
    Changes changes;
    auto token = center.addObserver(NetworkChangeObserver::notificationName,
                                    [&](const Notification& n) { changes.add(n); });
    std::optional<test::ScopedNetns> inside(std::in_place, client);
    // A quiet period far longer than the gaps of the stream, even on a busy machine.
    NetworkChangeObserver observer(center, nullptr, 3s, 500ms);
    inside.reset();
    ASSERT_TRUE(observer.isListening());

    // A route added and taken away again every 50 ms, until the test ends it.
    auto& stream = net.spawn(client, {"sh", "-c",
                                      "while :; do ip route add 203.0.113.0/24 dev lo; "
                                      "ip route del 203.0.113.0/24 dev lo; sleep 0.05; done"});
    const auto begun = std::chrono::steady_clock::now();
    const bool reported = changes.waitForCount(1, 4s);
    const auto waited = std::chrono::steady_clock::now() - begun;
    stream.stop();
    ASSERT_TRUE(reported) << "no notification while the changes went on";
    EXPECT_LT(waited, 3s);
    std::lock_guard lock(changes.mutex);
    EXPECT_EQ(changes.posts.front(), std::vector<std::string>{NetworkChangeObserver::ipv4Key});
}

}  // namespace
}  // namespace hv::helper
