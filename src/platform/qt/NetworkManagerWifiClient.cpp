#include "platform/qt/NetworkManagerWifiClient.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace hv {

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString managerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString deviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString wirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString accessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr quint32 deviceTypeWifi = 2;

// NM80211ApFlags and NM80211ApSecurityFlags.
constexpr quint32 apFlagPrivacy = 0x1;
constexpr quint32 keyMgmtPsk = 0x100;
constexpr quint32 keyMgmt8021x = 0x200;
constexpr quint32 keyMgmtSae = 0x400;
constexpr quint32 keyMgmtOwe = 0x800;
constexpr quint32 keyMgmtOweTm = 0x1000;
constexpr quint32 keyMgmtEapSuiteB192 = 0x2000;

QDBusObjectPath objectPath(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>();
    return {};
}

std::vector<QDBusObjectPath> objectPaths(const QVariant& value) {
    std::vector<QDBusObjectPath> out;
    if (value.canConvert<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusObjectPath path;
            argument >> path;
            out.push_back(path);
        }
        argument.endArray();
    } else {
        for (const auto& path : value.value<QList<QDBusObjectPath>>()) out.push_back(path);
    }
    return out;
}

}  // namespace

NetworkManagerWifiClient::NetworkManagerWifiClient(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

NetworkManagerWifiClient::~NetworkManagerWifiClient() {
    if (handler_)
        bus_.disconnect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QDBusMessage)));
}

int NetworkManagerWifiClient::securityNumber(quint32 flags, quint32 wpaFlags, quint32 rsnFlags) {
    if (rsnFlags & keyMgmtEapSuiteB192) return 12;
    if (rsnFlags & keyMgmtSae) return (rsnFlags & keyMgmtPsk) ? 13 : 11;
    if (rsnFlags & keyMgmtOweTm) return 15;
    if (rsnFlags & keyMgmtOwe) return 14;
    if (rsnFlags & keyMgmt8021x) return (wpaFlags & keyMgmt8021x) ? 8 : 9;
    if (wpaFlags & keyMgmt8021x) return 7;
    if (rsnFlags & keyMgmtPsk) return (wpaFlags & keyMgmtPsk) ? 3 : 4;
    if (wpaFlags & keyMgmtPsk) return 2;
    if (flags & apFlagPrivacy) return 1;
    return 0;
}

QVariant NetworkManagerWifiClient::property(const QString& path, const QString& interface,
                                            const QString& name, bool* ok) {
    auto call = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 2000);
    const bool good = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (ok) *ok = good;
    if (!good) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

std::optional<std::vector<connection::WifiInterface>> NetworkManagerWifiClient::interfaces() {
    bool ok = false;
    const QVariant devices = property(managerPath, managerInterface, QStringLiteral("Devices"), &ok);
    if (!ok) return std::nullopt;
    std::vector<connection::WifiInterface> out;
    for (const auto& device : objectPaths(devices)) {
        const QString path = device.path();
        if (property(path, deviceInterface, QStringLiteral("DeviceType")).toUInt() != deviceTypeWifi)
            continue;
        connection::WifiInterface interface;
        interface.name =
            property(path, deviceInterface, QStringLiteral("Interface")).toString().toStdString();
        const QString ap =
            objectPath(property(path, wirelessInterface, QStringLiteral("ActiveAccessPoint"))).path();
        if (!ap.isEmpty() && ap != QStringLiteral("/")) {
            bool apOk = false;
            const QByteArray ssid =
                property(ap, accessPointInterface, QStringLiteral("Ssid"), &apOk).toByteArray();
            if (apOk && !ssid.isEmpty()) {
                interface.ssid = ssid.toStdString();
                const QString bssid =
                    property(ap, accessPointInterface, QStringLiteral("HwAddress")).toString();
                if (!bssid.isEmpty()) interface.bssid = bssid.toStdString();
                interface.security =
                    securityNumber(property(ap, accessPointInterface, QStringLiteral("Flags")).toUInt(),
                                   property(ap, accessPointInterface, QStringLiteral("WpaFlags")).toUInt(),
                                   property(ap, accessPointInterface, QStringLiteral("RsnFlags")).toUInt());
            }
        }
        out.push_back(std::move(interface));
    }
    return out;
}

std::optional<connection::WifiInterface> NetworkManagerWifiClient::interfaceWithName(
    const std::string& name) {
    const auto all = interfaces();
    if (!all) return std::nullopt;
    for (const auto& interface : *all) {
        if (interface.name == name) return interface;
    }
    return std::nullopt;
}

std::map<std::string, std::optional<std::string>> NetworkManagerWifiClient::ssidsByInterface() {
    std::map<std::string, std::optional<std::string>> out;
    if (const auto all = interfaces()) {
        for (const auto& interface : *all) out[interface.name] = interface.ssid;
    }
    return out;
}

bool NetworkManagerWifiClient::startMonitoringSsidChanges(std::function<void(const std::string&)> handler) {
    if (!bus_.isConnected()) return false;
    // Any sender path: devices and access points come and go.
    if (!bus_.connect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(propertiesChanged(QDBusMessage))))
        return false;
    handler_ = std::move(handler);
    lastSsids_ = ssidsByInterface();
    return true;
}

void NetworkManagerWifiClient::propertiesChanged(const QDBusMessage& message) {
    if (!handler_ || message.arguments().size() < 2) return;
    // Access points report their strength every few seconds: only the properties that can change an
    // interface's SSID are worth a new look.
    const QString interface = message.arguments().at(0).toString();
    const auto changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const bool relevant =
        (interface == wirelessInterface && changed.contains(QStringLiteral("ActiveAccessPoint"))) ||
        (interface == accessPointInterface && changed.contains(QStringLiteral("Ssid"))) ||
        (interface == managerInterface && changed.contains(QStringLiteral("Devices")));
    if (!relevant) return;
    auto now = ssidsByInterface();
    std::vector<std::string> names;
    for (const auto& [name, ssid] : now) {
        const auto before = lastSsids_.find(name);
        if (before == lastSsids_.end() ? ssid.has_value() : before->second != ssid) names.push_back(name);
    }
    for (const auto& [name, ssid] : lastSsids_) {
        if (ssid && !now.count(name)) names.push_back(name);
    }
    lastSsids_ = std::move(now);
    for (const auto& name : names) handler_(name);
}

}  // namespace hv
