/*
 * Gives a test its own D-Bus session with a mocked service on it. The constructor does all the
 * work in a fixed order: check the tools, start the daemon, start the mock against its address,
 * connect, then wait for the service name to appear. A failed step records its reason and the
 * later ones are skipped, so callers check `whyNot()` before using the connection.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <memory>
#include <string>
#include <vector>

#include "support/BackgroundProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/qt/QtTestApp.h"

namespace hv::test {

// A private bus daemon with one python3-dbusmock template on it, and our connection to that bus.
class MockBus {
  public:
    // `whyNot()` is set when the tools are missing or the mock did not come up.
    // `parameters`: the template's parameters as a JSON object (none: its defaults).
    MockBus(const std::string& templateName, const QString& serviceName, const QString& connectionName,
            const std::string& parameters = {})
        : connectionName_(connectionName) {
        qtApp();
        // `command -v` is a shell builtin, hence the `sh -c`.
        if (runCommand({"sh", "-c", "command -v dbus-daemon"}).exitCode != 0) {
            whyNot_ = "dbus-daemon is not installed";
            return;
        }
        if (!runCommand({"/usr/bin/python3", "-c", "import dbusmock"}).ok()) {
            whyNot_ = "python3-dbusmock is not installed";
            return;
        }
        address_ = "unix:path=" + (dir_.path() / "bus").string();
        // With `--print-address=1` the daemon writes its address to stdout, which is the "unix:"
        // awaited below. The mock is started only after that, when there is a bus to join.
        bus_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=" + address_, "--print-address=1"});
        if (!bus_->waitForOutput("unix:", std::chrono::seconds(5))) {
            whyNot_ = "dbus-daemon did not start: " + bus_->output();
            return;
        }
        std::vector<std::string> command{"/usr/bin/python3", "-m",         "dbusmock",
                                         "--template",       templateName, "--session"};
        if (!parameters.empty()) command.insert(command.end(), {"--parameters", parameters});
        // The mock's `--session` follows this variable, so it lands on the private bus and not on
        // the desktop's own.
        mock_ = std::make_unique<BackgroundProcess>(
            std::move(command), SpawnOptions{{}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + address_}});
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName));
        // The order matters: the bus interface is queried only on a connection that was made.
        if (!connection_->isConnected() ||
            !processEventsUntil(
                [&] { return connection_->interface()->isServiceRegistered(serviceName).value(); }, 10000)) {
            whyNot_ = "the mock did not come up: " + mock_->output();
        }
    }
    // Qt keeps connections in a process-wide table by name, so dropping our handle alone would
    // leave this one open. Two live objects need different names for the same reason.
    ~MockBus() {
        if (connection_) QDBusConnection::disconnectFromBus(connectionName_);
    }

    const std::string& whyNot() const { return whyNot_; }
    const std::string& address() const { return address_; }
    // Valid only once `whyNot()` is empty: an early return in the constructor leaves the pointer
    // null.
    QDBusConnection& connection() { return *connection_; }
    std::string log() const { return mock_ ? mock_->output() : ""; }

    // Blocks for up to 5 s without running the event loop, so signals caused by the call reach
    // their handlers only when the test processes events afterwards.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection_->call(message, QDBus::Block, 5000);
    }

    static QVariant variant(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }
    static QVariant path(const QString& value) { return QVariant::fromValue(QDBusObjectPath(value)); }

  private:
    // Members are destroyed in reverse order: connection, mock, daemon, and last the directory
    // holding the socket.
    TempDir dir_;
    QString connectionName_;
    std::string whyNot_;
    std::string address_;
    std::unique_ptr<BackgroundProcess> bus_;
    std::unique_ptr<BackgroundProcess> mock_;
    std::unique_ptr<QDBusConnection> connection_;
};

}  // namespace hv::test
