/*
 * Changes links, addresses and routes in temporary network namespaces and checks what a long-lived
 * monitor and the reachability answers make of them. A network namespace belongs to a thread, so
 * code that must see another one runs on a helper thread that enters it and then ends, while the
 * test's own thread stays where it is. A monitor made on such a thread goes on reporting on that
 * namespace when asked from elsewhere. The tests need root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/Reachability.h"
#include "platform/net/NetworkStateMonitor.h"
#include "support/Netns.h"

namespace hv::test {
namespace {

// Runs `work` on a thread of its own inside the namespace `ns`.
template <typename Work>
void insideNamespace(const std::string& ns, Work&& work) {
    std::thread thread([&] {
        const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        // setns() moves only the calling thread. If it fails, the exception comes before `work`,
        // which therefore never runs in the wrong namespace.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + ns);
        ::close(fd);
        work();
    });
    // Joining before the return lets `work` and its captures be used by reference, and makes
    // results it stored readable by the caller.
    thread.join();
}

// The namespace's state read afresh from the kernel.
bool freshState(const std::string& ns) {
    bool up = false;
    // A monitor built for this one question has no earlier state, so it cannot repeat a change
    // that a long-lived one missed.
    insideNamespace(ns, [&] { up = NetworkStateMonitor().isNetworkUp(); });
    return up;
}

TEST(NetworkStateMonitor, FollowsLinksAddressesAndDefaultRoutesAsTheyChange) {
    HV_REQUIRE_ROOT();
    NetnsFixture namespaces;
    const std::string ns = namespaces.addNamespace("state");
    const std::string dev = namespaces.linkToNothing({ns, "192.0.2.2/24", ""});
    std::unique_ptr<NetworkStateMonitor> monitor;
    // The monitor belongs to the namespace it is constructed in; all later questions to it come
    // from the test's thread, outside that namespace.
    insideNamespace(ns, [&] { monitor = std::make_unique<NetworkStateMonitor>(); });
    ASSERT_TRUE(monitor->isValid());
    EXPECT_NE(monitor->namespaceId(), NetworkStateMonitor::currentNamespaceId());
    EXPECT_FALSE(monitor->isNetworkUp()) << "an address but no default route";

    const std::vector<std::string> addDefault = {"ip",  "route",     "add", "default",
                                                 "via", "192.0.2.1", "dev", dev};
    // The steps build on one another and cannot be reordered. Removing the only IPv4 address, for
    // example, also takes the IPv4 default route with it, which is why putting the address back is
    // not enough, and why the IPv6 steps start from "not up".
    const struct Step {
        const char* name;
        std::vector<std::string> argv;
        bool up;
    } steps[] = {
        {"default route added → up", addDefault, true},
        {"interface down → not up at once", {"ip", "link", "set", "dev", dev, "down"}, false},
        {"interface up again: the kernel dropped its default route on the way down → still not up",
         {"ip", "link", "set", "dev", dev, "up"},
         false},
        {"default route back → up", addDefault, true},
        {"a default route through loopback does not count",
         {"ip", "route", "replace", "default", "dev", "lo"},
         false},
        {"default route through the interface again → up",
         {"ip", "route", "replace", "default", "via", "192.0.2.1", "dev", dev},
         true},
        {"its only address removed → not up", {"ip", "address", "del", "192.0.2.2/24", "dev", dev}, false},
        {"address back, without a route → not up",
         {"ip", "address", "add", "192.0.2.2/24", "dev", dev},
         false},
        {"an IPv6 address alone → not up",
         {"ip", "-6", "address", "add", "2001:db8::2/64", "dev", dev, "nodad"},
         false},
        {"an IPv6 default route → up",
         {"ip", "-6", "route", "add", "default", "via", "2001:db8::1", "dev", dev},
         true},
        {"the IPv6 default route deleted → not up",
         {"ip", "-6", "route", "del", "default", "via", "2001:db8::1", "dev", dev},
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        namespaces.check(ns, step.argv);
        // There is no wait after the command: the answer must already include the change just
        // made. The fresh reading below tells a monitor that missed it from a kernel state other
        // than the table expects.
        EXPECT_EQ(monitor->isNetworkUp(), step.up);
        EXPECT_EQ(freshState(ns), step.up) << "the kernel's own view";
    }
}

TEST(NetworkStateMonitor, ManyChangesBetweenTwoQuestionsAreAllTakenIn) {
    HV_REQUIRE_ROOT();
    NetnsFixture namespaces;
    const std::string ns = namespaces.addNamespace("burst");
    const std::string dev = namespaces.linkToNothing({ns, "192.0.2.2/24", ""});
    std::unique_ptr<NetworkStateMonitor> monitor;
    insideNamespace(ns, [&] { monitor = std::make_unique<NetworkStateMonitor>(); });
    // Enough notifications to overrun a small receive buffer: the monitor must read the state anew then.
    std::string batch;
    for (int i = 0; i < 3000; ++i) {
        batch += "route add 10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24 dev " +
                 dev + "\n";
    }
    // The one route that decides the answer comes last, where a monitor that stopped at an overrun
    // would miss it.
    batch += "route add default via 192.0.2.1 dev " + dev + "\n";
    CommandOptions options;
    options.input = batch;
    ASSERT_TRUE(namespaces.run(ns, {"ip", "-batch", "-"}, options).ok());
    EXPECT_TRUE(monitor->isNetworkUp());
    // After the burst, a single ordinary change must still be followed.
    namespaces.check(ns, {"ip", "route", "del", "default"});
    EXPECT_FALSE(monitor->isNetworkUp());
}

TEST(Reachability, TheProcessNamespaceAndAnotherOneEachAnswerForThemselves) {
    HV_REQUIRE_ROOT();
    NetnsFixture namespaces;
    const std::string ns = namespaces.addNamespace("other");
    const auto system = Reachability::system();
    const bool here = system->isReachable("https://api.example.test/");
    // Whether the machine running the test has a network is not known beforehand, so the answer is
    // compared with a fresh monitor and not with a fixed value.
    EXPECT_EQ(here, NetworkStateMonitor().isNetworkUp());
    // Starts as true so that the check below cannot pass without an answer from inside the
    // namespace.
    bool there = true;
    insideNamespace(ns, [&] { there = system->isReachable("https://api.example.test/"); });
    EXPECT_FALSE(there) << "a namespace with only loopback";
    // Asked again to show that the other namespace's answer has not taken the place of this one's.
    EXPECT_EQ(system->isReachable("https://api.example.test/"), here);
    EXPECT_FALSE(system->isReachable("not a url"));

    // A thread that asked here, then moved to the other namespace and back, is answered for where it is.
    ino_t otherId = 0;
    insideNamespace(ns, [&] { otherId = NetworkStateMonitor::currentNamespaceId(); });
    struct Answer {
        ino_t id;
        bool reachable;
    };
    std::vector<Answer> answers;
    std::thread mover([&] {
        auto ask = [&] {
            answers.push_back({NetworkStateMonitor::currentNamespaceId(),
                               system->isReachable("https://api.example.test/")});
        };
        // Opened before the thread leaves, as its way back. /proc/thread-self names this thread's
        // own namespace, where /proc/self would name that of the main thread.
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int other = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ask();
        if (::setns(other, CLONE_NEWNET) == 0) ask();
        if (::setns(home, CLONE_NEWNET) == 0) ask();
        ::close(home);
        ::close(other);
    });
    mover.join();
    // An answer is added only after a successful move, so three entries prove that the thread went
    // there and came back.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].id, NetworkStateMonitor::currentNamespaceId());
    EXPECT_EQ(answers[0].reachable, here);
    EXPECT_EQ(answers[1].id, otherId);
    EXPECT_NE(otherId, answers[0].id);
    EXPECT_FALSE(answers[1].reachable);
    EXPECT_EQ(answers[2].id, answers[0].id);
    EXPECT_EQ(answers[2].reachable, here);
}

}  // namespace
}  // namespace hv::test
