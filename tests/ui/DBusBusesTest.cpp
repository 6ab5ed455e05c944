/*
 * Runs a service and its caller against a private bus by overriding the address that the session
 * bus connection uses. The override comes before the first session() call here, and both the
 * registration and the remote call then go through the connection for that address. It is cleared
 * at the end because it is static state that outlives the test.
 */
#include "platform/qt/DBusBuses.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

#include "support/qt/PrivateDBus.h"
#include "support/qt/QtTestApp.h"

namespace hv {
namespace {

class Echo : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvanelabs.Test.Echo")
  public slots:
    // The added mark proves the slot ran: "hello" goes out and "hello!" comes back.
    QString echo(const QString& text) { return text + "!"; }
};

TEST(DBusBusesTest, ServicesAndCallersMeetOnAPrivateBus) {
    test::qtApp();
    test::PrivateDBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << bus.whyNot().toStdString();
    DBusBuses::useSessionBusAddress(bus.address());
    QDBusConnection connection = DBusBuses::session();
    ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    EXPECT_EQ(DBusBuses::session().name(), connection.name()) << "one connection per address";

    Echo echo;
    ASSERT_TRUE(connection.registerService("com.halvanelabs.Test"));
    ASSERT_TRUE(connection.registerObject("/echo", &echo, QDBusConnection::ExportAllSlots));
    QDBusInterface remote("com.halvanelabs.Test", "/echo", "com.halvanelabs.Test.Echo", DBusBuses::session());
    QDBusReply<QString> reply = remote.call("echo", "hello");
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.value(), "hello!");
    connection.unregisterObject("/echo");
    DBusBuses::useSessionBusAddress(std::nullopt);
}

}  // namespace
}  // namespace hv

#include "DBusBusesTest.moc"
