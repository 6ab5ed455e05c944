/*
 * Hands out the shared system and session bus connections, taking Qt's standard ones unless an
 * address was set for that bus, in which case a named connection to that address is opened on
 * first use and found again by name later.
 */
#include "platform/qt/DBusBuses.h"

namespace hv {
namespace {

std::optional<QString> gSystemAddress;
std::optional<QString> gSessionAddress;

QDBusConnection connect(const std::optional<QString>& address, QDBusConnection::BusType type,
                        const char* name) {
    if (!address)
        return type == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                                  : QDBusConnection::sessionBus();
    // One named connection per address, reused by every caller.
    const QString connectionName = QStringLiteral("hv-%1-%2").arg(QLatin1String(name), *address);
    // An unknown name yields an unconnected object, so the first call goes on to connectToBus. The
    // bus label in the name keeps both buses apart even at equal addresses.
    QDBusConnection existing(connectionName);
    if (existing.isConnected()) return existing;
    return QDBusConnection::connectToBus(*address, connectionName);
}

}  // namespace

QDBusConnection DBusBuses::system() {
    return connect(gSystemAddress, QDBusConnection::SystemBus, "system");
}

QDBusConnection DBusBuses::session() {
    return connect(gSessionAddress, QDBusConnection::SessionBus, "session");
}

void DBusBuses::useSystemBusAddress(std::optional<QString> address) {
    gSystemAddress = std::move(address);
}

void DBusBuses::useSessionBusAddress(std::optional<QString> address) {
    gSessionAddress = std::move(address);
}

}  // namespace hv
