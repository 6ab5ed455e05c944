// The popover keeps painting while NetworkManager is slow: the Wi-Fi client asks it without waiting, against
// a stand-in of our own (tests/ui/statusbar/slow_networkmanager.py) that answers every question after 3 s.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/qt/NetworkManagerWifiClient.h"
#include "support/BackgroundProcess.h"
#include "support/qt/PrivateDBus.h"
#include "support/qt/QtTestApp.h"
#include "ui/statusbar/Popover.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

// A screen that repaints as fast as the popover's animations would, noting when each frame was painted.
class Frames : public QWidget {
  public:
    explicit Frames(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(360, 200);
        connect(&tick_, &QTimer::timeout, this, [this] { update(); });
        tick_.start(16);
        clock.start();
    }
    std::vector<qint64> paintedAt;
    QElapsedTimer clock;

  protected:
    void paintEvent(QPaintEvent*) override { paintedAt.push_back(clock.elapsed()); }

  private:
    QTimer tick_;
};

// The machine's one-minute load is above its number of cores.
bool overloaded() {
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    loadavg >> load;
    return load > std::thread::hardware_concurrency();
}

TEST(WifiLatencyTest, ThePopoverKeepsPaintingWhileNetworkManagerTakesThreeSecondsPerAnswer) {
    test::qtApp();
    test::PrivateDBus daemon;
    if (daemon.address().isEmpty()) GTEST_SKIP() << daemon.whyNot().toStdString();
    test::BackgroundProcess standIn(
        {"/usr/bin/python3", HV_SLOW_NETWORKMANAGER, daemon.address().toStdString(), "3"});
    ASSERT_TRUE(standIn.waitForOutput("ready", 10s)) << standIn.output();
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("hvt-slow-nm"));
    ASSERT_TRUE(bus.isConnected());

    ui::Popover popover(nullptr);
    auto* frames = new Frames;
    popover.setContentViewController(frames);
    popover.showRelativeTo(QRect(400, 0, 20, 20));
    ASSERT_TRUE(test::processEventsUntil([&] { return frames->paintedAt.size() > 3; }));

    const qint64 start = frames->clock.elapsed();
    QElapsedTimer calls;
    calls.start();
    {
        NetworkManagerWifiClient client(bus);
        std::vector<std::string> changed;
        ASSERT_TRUE(
            client.startMonitoringSsidChanges([&](const std::string& name) { changed.push_back(name); }));
        EXPECT_FALSE(client.interfaces()) << "nothing known before NetworkManager answers";
        EXPECT_FALSE(client.interfaceWithName("wlan0"));
        EXPECT_LT(calls.elapsed(), 100) << "the calls do not wait for NetworkManager";

        ASSERT_TRUE(test::processEventsUntil([&] { return client.pictures() > 0; }, 30000))
            << standIn.output();
        EXPECT_GE(frames->clock.elapsed() - start, 3000) << "the stand-in really was slow";
        const auto wifi = client.interfaceWithName("wlan0");
        ASSERT_TRUE(wifi);
        EXPECT_EQ(wifi->ssid, "Slow Cafe");
        EXPECT_EQ(wifi->bssid, "00:11:22:33:44:55");
        EXPECT_EQ(wifi->security, 4) << "WPA2 Personal";
        EXPECT_TRUE(changed.empty()) << "the first picture is where the watching starts";
    }
    const qint64 end = frames->clock.elapsed();
    qint64 longest = 0;
    qint64 previous = start;
    for (qint64 at : frames->paintedAt) {
        if (at < start) continue;
        longest = std::max(longest, at - previous);
        previous = at;
    }
    longest = std::max(longest, end - previous);
    std::printf("longest time between two popover frames while NetworkManager answered: %lld ms\n",
                static_cast<long long>(longest));
    // Frame times say something about the application only while the machine has a core for it.
    if (overloaded()) GTEST_SKIP() << "more runnable work than cores: frame times are the machine's";
    EXPECT_LE(longest, 50);
    popover.closePopover();
    QDBusConnection::disconnectFromBus(QStringLiteral("hvt-slow-nm"));
}

}  // namespace
}  // namespace hv
