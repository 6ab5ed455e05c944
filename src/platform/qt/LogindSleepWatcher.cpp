/*
 * Turns logind's PrepareForSleep signal into two posts on the notification centre and times a
 * sleep inhibitor around them. A true signal posts will-sleep, then releases the inhibitor at once
 * or after flushGrace_; a false one posts did-wake and takes it again. asleep_ pairs the two, so a
 * repeated signal of the same kind does nothing.
 */
#include "platform/qt/LogindSleepWatcher.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>

namespace hv {

namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
}  // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus, NotificationCenter& center,
                                       std::chrono::milliseconds flushGrace, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), center_(center), flushGrace_(flushGrace) {
    if (!bus_.isConnected()) return;
    watching_ = bus_.connect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    // Taken only with the signal connected, since that signal is what leads to its release.
    if (watching_) takeInhibitor();
}

LogindSleepWatcher::~LogindSleepWatcher() {
    if (watching_)
        bus_.disconnect(kService, kPath, kManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void LogindSleepWatcher::takeInhibitor() {
    if (inhibitor_.isValid()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kManager, "Inhibit");
    call << QStringLiteral("sleep") << QStringLiteral("Halvane VPN")
         << QStringLiteral("Sending usage statistics before the machine sleeps") << QStringLiteral("delay");
    // Blocks the calling thread for up to 2000 ms; without a valid reply inhibitor_ stays invalid.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, 2000);
    if (reply.isValid()) inhibitor_ = reply.value();
}

void LogindSleepWatcher::releaseInhibitor() {
    // Closing our copy of the descriptor ends the inhibition.
    inhibitor_ = QDBusUnixFileDescriptor();
}

void LogindSleepWatcher::prepareForSleep(bool start) {
    if (start) {
        if (asleep_) return;
        asleep_ = true;
        center_.post(willSleep);
        if (flushGrace_.count() <= 0) return releaseInhibitor();
        QTimer::singleShot(flushGrace_, this, [this] {
            // After a wake within the grace period takeInhibitor() keeps the descriptor still
            // held, and this check stops the late timer from dropping it.
            if (asleep_) releaseInhibitor();
        });
    } else {
        if (!asleep_) return;
        asleep_ = false;
        center_.post(didWake);
        takeInhibitor();
    }
}

}  // namespace hv
