#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <chrono>

#include "platform/NotificationCenter.h"

namespace hv {

// Sleep and wake of the machine, from systemd-logind's PrepareForSleep signal, posted as the workspace's
// "WorkspaceWillSleepNotification" and "WorkspaceDidWakeNotification" on a notification centre (the
// default one: the analytics trackers flush on it, the bandwidth monitor pauses).
//
// A "delay" sleep inhibitor is held while the machine is awake, so logind waits for us before it sleeps;
// it is released once the will-sleep observers had `flushGrace` to send what they queued (logind waits at
// most InhibitDelayMaxSec, 5 s by default), and taken again after wake.
class LogindSleepWatcher : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* willSleep = "WorkspaceWillSleepNotification";
    static constexpr const char* didWake = "WorkspaceDidWakeNotification";

    explicit LogindSleepWatcher(QDBusConnection bus = QDBusConnection::systemBus(),
                                NotificationCenter& center = NotificationCenter::defaultCenter(),
                                std::chrono::milliseconds flushGrace = std::chrono::milliseconds(2000),
                                QObject* parent = nullptr);
    ~LogindSleepWatcher() override;

    // False without a bus connection (no sleep notifications then).
    bool isWatching() const { return watching_; }
    // False when logind did not grant the inhibitor (or is not there): sleep then starts without waiting.
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

  private slots:
    void prepareForSleep(bool start);

  private:
    void takeInhibitor();
    void releaseInhibitor();

    QDBusConnection bus_;
    NotificationCenter& center_;
    std::chrono::milliseconds flushGrace_;
    QDBusUnixFileDescriptor inhibitor_;
    bool watching_ = false;
    bool asleep_ = false;
};

}  // namespace hv
