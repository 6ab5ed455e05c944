// Sleep and wake from a logind on a private bus (python3-dbusmock's logind template): the delay inhibitor,
// the analytics flush before sleeping, and the bandwidth sampling paused and resumed.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>

#include "analytics/Tracker.h"
#include "connection/BandwidthMonitor.h"
#include "platform/http/HttpSession.h"
#include "platform/qt/LogindSleepWatcher.h"
#include "platform/qt/QtMainQueue.h"
#include "support/HttpsTestServer.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/qt/MockLogind.h"
#include "support/qt/QtTestApp.h"
#include "vpncore/VpnConnectionStatus.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// Checks how sleep and wake signals travel from a mock logind through LogindSleepWatcher and the
// notification center to the analytics tracker and the bandwidth monitor. The interface counters
// are replaced by a source that counts its own reads, which shows whether sampling runs. The
// fixture owns the mock and the main queue; since bus replies and timers arrive through Qt's event
// loop, the test waits by processing events. The main test goes through one cycle in order:
// connected, asleep, awake.
class CountingCounters : public connection::InterfaceCounters {
  public:
    BandwidthUsage read(std::string_view) override {
        // Counting comes first, so the first read returns 100 and 10, the third 300 and 30. A
        // total thus reveals how many reads lie behind it.
        ++reads;
        return BandwidthUsage(reads * 100, reads * 10);
    }
    std::uint64_t reads = 0;
};

class LogindSleepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::qtApp();
        logind_ = std::make_unique<test::MockLogind>();
        // Missing tools skip the test, while any other failure to start the mock fails it. The
        // skip has to be tested first, as whyNot() is set in both cases.
        if (logind_->toolsMissing()) GTEST_SKIP() << logind_->whyNot().toStdString();
        ASSERT_TRUE(logind_->whyNot().isEmpty()) << logind_->whyNot().toStdString();
        MainQueue::install(&queue_);
    }
    void TearDown() override {
        // The queue is uninstalled before the fixture's members are destroyed, so the global
        // pointer never refers to a dead queue. GoogleTest calls TearDown after a skipped SetUp
        // too.
        MainQueue::install(nullptr);
        logind_.reset();
    }

    // Asks logind itself, so the count doesn't depend on what the watcher believes it holds. An
    // error reply gives -1, which matches neither the 0 nor the 1 the tests wait for.
    int inhibitors() {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "ListInhibitors");
        const QDBusMessage reply = logind_->connection().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) return -1;
        const auto argument = reply.arguments().at(0).value<QDBusArgument>();
        int count = 0;
        argument.beginArray();
        while (!argument.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            argument.beginStructure();
            // All six fields have to be read in this order, including the unused ones, since the
            // argument is a stream and the next structure starts after them.
            argument >> what >> who >> why >> mode >> uid >> pid;
            argument.endStructure();
            count += who == "Halvane VPN" && mode == "delay" && what == "sleep";
        }
        argument.endArray();
        return count;
    }
    void prepareForSleep(bool start) { ASSERT_TRUE(logind_->prepareForSleep(start)); }

    test::TempDir dir_;
    std::unique_ptr<test::MockLogind> logind_;
    QtMainQueue queue_;
};

TEST_F(LogindSleepTest, FlushesBeforeSleepPausesSamplingAndResumesAfterWake) {
    // The analytics channel with one event waiting, against a local collector.
    test::TestPki pki;
    const auto leaf = pki.leaf("collector", {{}, {"127.0.0.1"}});
    test::HttpsTestServer collector(leaf);
    collector.setDefault([](const test::RecordedRequest&) { return test::Reply::text(200, "1"); });
    UserDefaults defaults(dir_.path() / "prefs.json");
    HttpSessionConfiguration configuration;
    configuration.caBundlePath = pki.root().cert.string();
    NotificationCenter center;
    analytics::Tracker tracker({&defaults, std::make_shared<HttpSession>(configuration), &center});
    tracker.event()->update(collector.url("/"), "token");
    tracker.event()->start();
    analytics::BaseClientEvent event;
    event.event = "Before sleep";
    tracker.event()->submit(event, nullptr);

    auto counters = std::make_shared<CountingCounters>();
    auto monitor = connection::BandwidthMonitor::create({&queue_, &center, &defaults, counters});
    // Posting the connected status is what starts the sampling; no real VPN connection is
    // involved.
    center.post(
        "VPN.statusChanged", nullptr,
        {{connection::BandwidthMonitor::statusKey, std::any(vpncore::VpnConnectionStatus::connected)}});
    ASSERT_TRUE(monitor->isSampling());

    LogindSleepWatcher watcher(logind_->connection(), center, 300ms);
    ASSERT_TRUE(watcher.isWatching());
    // The inhibitor has to be in place before sleep is announced, since it is what makes logind
    // wait for the flush.
    ASSERT_TRUE(test::processEventsUntil([&] { return inhibitors() == 1; }));
    EXPECT_TRUE(watcher.holdsInhibitor());

    prepareForSleep(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return !monitor->isSampling(); }));
    EXPECT_TRUE(collector.waitForRequests(1, 5000ms));  // the queued event left before sleeping
    // The inhibitor goes once the flush had its time, so the machine can sleep.
    EXPECT_TRUE(test::processEventsUntil([&] { return inhibitors() == 0; }));
    const auto readsAsleep = counters->reads;
    // The condition is never true, so this processes events for the full 1.5 s. A sampling timer
    // still running would get its chance to fire and change the count.
    test::processEventsUntil([] { return false; }, 1500);
    EXPECT_EQ(counters->reads, readsAsleep);

    prepareForSleep(false);
    ASSERT_TRUE(test::processEventsUntil([&] { return monitor->isSampling(); }));
    EXPECT_TRUE(test::processEventsUntil([&] { return counters->reads > readsAsleep; }, 3000));
    EXPECT_TRUE(test::processEventsUntil([&] { return inhibitors() == 1; }));
    // The first read is the baseline: after 5 reads the counter stands at 500, and 500 - 100
    // leaves 400 received. Had waking taken a new baseline at read 4, only 100 would remain.
    EXPECT_EQ(monitor->sessionUsage().received, (counters->reads - 1) * 100);  // the same starting counters
}

TEST_F(LogindSleepTest, WithoutLogindNothingIsWatchedAndNothingFails) {
    logind_->stop();
    NotificationCenter center;
    LogindSleepWatcher watcher(logind_->connection(), center, 0ms);
    EXPECT_FALSE(watcher.holdsInhibitor());
}

}  // namespace
}  // namespace hv
