/*
 * Starts a mock logind on a private bus, connects to that bus and waits until the service's name
 * is registered there. The constructor stops at the first step that fails and leaves the reason in
 * whyNot_, so logind_ and connection_ may still be null. Callers check whyNot() before
 * connection() or prepareForSleep(), which use the connection as it is.
 */
#include "support/qt/MockLogind.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <atomic>

#include "support/RunCommand.h"
#include "support/qt/QtTestApp.h"

namespace hv::test {

MockLogind::MockLogind() {
    static std::atomic<int> instances{0};
    // Qt keeps its connections by name, so a counter gives each instance its own: hvt-logind-1,
    // then hvt-logind-2.
    name_ = QStringLiteral("hvt-logind-%1").arg(++instances);
    if (bus_.address().isEmpty()) {
        whyNot_ = bus_.whyNot();
        toolsMissing_ = !findTool("dbus-daemon");
        return;
    }
    if (!runCommand({"/usr/bin/python3", "-c", "import dbusmock"}).ok()) {
        whyNot_ = "python3-dbusmock is not installed";
        toolsMissing_ = true;
        return;
    }
    logind_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--session"},
        SpawnOptions{{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address().toStdString()}});
    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus_.address(), name_));
    if (!connection_->isConnected()) {
        whyNot_ = "cannot connect to the private bus";
        return;
    }
    if (!processEventsUntil(
            [&] { return connection_->interface()->isServiceRegistered("org.freedesktop.login1").value(); },
            10000)) {
        whyNot_ = "logind did not come up: " + QString::fromStdString(logind_->output());
    }
}

MockLogind::~MockLogind() {
    connection_.reset();
    QDBusConnection::disconnectFromBus(name_);
}

bool MockLogind::prepareForSleep(bool start) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.DBus.Mock", "EmitSignal");
    // The mock's EmitSignal takes the interface, the signal, its signature and an array of
    // variants, which is why the bool is wrapped in a QDBusVariant.
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
         << QStringLiteral("b") << QVariantList{QVariant::fromValue(QDBusVariant(start))};
    return connection_->call(call).type() == QDBusMessage::ReplyMessage;
}

void MockLogind::stop() {
    if (logind_) logind_->stop();
}

}  // namespace hv::test
