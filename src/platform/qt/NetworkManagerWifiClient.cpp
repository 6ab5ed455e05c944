/*
 * Builds a picture of the Wi-Fi interfaces from chained asynchronous property reads: the manager's
 * device list, then per device its type, its wireless properties and its active access point.
 * refresh() starts such a chain under a new generation number, and finish() takes the result only
 * if no newer chain has started. finish() then stores the picture, compares its SSIDs with the
 * previous ones, tells the handler the names that changed and runs the callbacks waiting for a
 * first answer. PropertiesChanged signals lead back to refresh(), once monitoring has been
 * started.
 */
#include "platform/qt/NetworkManagerWifiClient.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <utility>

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

// A missing property gives an empty path, which refresh() treats like "/": no access point.
QDBusObjectPath objectPath(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>();
    return {};
}

// An array nested in a property map usually arrives still marshalled as a QDBusArgument and has to
// be read element by element; an already converted list is copied. A missing value gives an empty
// vector.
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
    : QObject(parent), bus_(std::move(bus)) {
    refresh();
}

NetworkManagerWifiClient::~NetworkManagerWifiClient() {
    // handler_ is set only after the signal was connected, so it also tells whether there is a
    // subscription to end.
    if (handler_)
        bus_.disconnect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QDBusMessage)));
}

// The order of the tests decides the result, because an access point can announce several key
// managements at once: the first match wins. With rsnFlags 0x500 (SAE and PSK) the answer is 13,
// though the PSK test further down would match too; with 0x100 in both wpaFlags and rsnFlags it is
// 3, and in rsnFlags alone 4.
int NetworkManagerWifiClient::securityNumber(quint32 flags, quint32 wpaFlags, quint32 rsnFlags) {
    if (rsnFlags & keyMgmtEapSuiteB192) return 12;
    if (rsnFlags & keyMgmtSae) return (rsnFlags & keyMgmtPsk) ? 13 : 11;
    if (rsnFlags & keyMgmtOweTm) return 15;
    if (rsnFlags & keyMgmtOwe) return 14;
    if (rsnFlags & keyMgmt8021x) return (wpaFlags & keyMgmt8021x) ? 8 : 9;
    if (wpaFlags & keyMgmt8021x) return 7;
    if (rsnFlags & keyMgmtPsk) return (wpaFlags & keyMgmtPsk) ? 3 : 4;
    if (wpaFlags & keyMgmtPsk) return 2;
    // Reached only when no key management matched, so the privacy bit of a WPA network does not
    // make it 1.
    if (flags & apFlagPrivacy) return 1;
    return 0;
}

// One picture being put together: an entry per device of NetworkManager's list, none for a device that is not
// Wi-Fi; done when every device has answered.
struct NetworkManagerWifiClient::Refresh {
    // The value of generation_ when this request began; finish() compares the two.
    int generation = 0;
    std::vector<std::optional<connection::WifiInterface>> found;
    // Counts devices still to be settled, not calls: one device may take three calls.
    std::size_t pending = 0;
};

// Calls `done` once with the interface's properties, or with null on an error, a timeout (25 s) or
// an empty reply. The map lives only for the duration of that call, so `done` must copy what it
// keeps.
void NetworkManagerWifiClient::getAll(const QString& path, const QString& interface,
                                      std::function<void(const QVariantMap*)> done) {
    auto call = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("GetAll"));
    call << interface;
    // A child of the client: gone with it, and its answer with it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 25000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        // Deferred, since this runs inside the watcher's own signal.
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return done(nullptr);
        const auto properties = qdbus_cast<QVariantMap>(reply.arguments().at(0));
        done(&properties);
    });
}

// The nested callbacks share `state`, which lives as long as one of them is outstanding. A failed
// read further down the chain still ends in deviceDone(), so one silent device cannot keep the
// picture from completing.
void NetworkManagerWifiClient::refresh() {
    auto state = std::make_shared<Refresh>();
    state->generation = ++generation_;
    getAll(managerPath, managerInterface, [this, state](const QVariantMap* manager) {
        // No answer from the manager gives no picture at all, unlike the empty list below, which
        // means that it answered and has no devices.
        if (!manager) return finish(state->generation, std::nullopt);
        const auto devices = objectPaths(manager->value(QStringLiteral("Devices")));
        if (devices.empty()) return finish(state->generation, std::vector<connection::WifiInterface>{});
        // Sized before the first device is asked and not resized later, so index i stays valid
        // whatever order the answers come in.
        state->found.resize(devices.size());
        state->pending = devices.size();
        // Must run exactly once per device, on whichever path its chain ends. With two Wi-Fi
        // devices and one Ethernet device, pending goes 3, 2, 1, 0, and the last call passes on
        // two interfaces, skipping the empty slot.
        const auto deviceDone = [this, state] {
            if (--state->pending > 0) return;
            std::vector<connection::WifiInterface> out;
            for (auto& slot : state->found) {
                if (slot) out.push_back(std::move(*slot));
            }
            finish(state->generation, std::move(out));
        };
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const QString path = devices[i].path();
            getAll(path, deviceInterface, [this, state, i, path, deviceDone](const QVariantMap* device) {
                if (!device || device->value(QStringLiteral("DeviceType")).toUInt() != deviceTypeWifi)
                    return deviceDone();
                // Filled before the wireless properties are asked for, so a device without an
                // access point still appears in the picture, with its name and no SSID.
                state->found[i].emplace();
                state->found[i]->name = device->value(QStringLiteral("Interface")).toString().toStdString();
                getAll(path, wirelessInterface, [this, state, i, deviceDone](const QVariantMap* wireless) {
                    const QString ap =
                        wireless ? objectPath(wireless->value(QStringLiteral("ActiveAccessPoint"))).path()
                                 : QString();
                    // "/" is how D-Bus services write "no object": the device is not connected to
                    // an access point.
                    if (ap.isEmpty() || ap == QStringLiteral("/")) return deviceDone();
                    getAll(ap, accessPointInterface, [state, i, deviceDone](const QVariantMap* point) {
                        const QByteArray ssid =
                            point ? point->value(QStringLiteral("Ssid")).toByteArray() : QByteArray();
                        // Without an SSID the BSSID and the security number are left unset as
                        // well.
                        if (!ssid.isEmpty()) {
                            auto& interface = *state->found[i];
                            interface.ssid = ssid.toStdString();
                            const QString bssid = point->value(QStringLiteral("HwAddress")).toString();
                            if (!bssid.isEmpty()) interface.bssid = bssid.toStdString();
                            interface.security =
                                securityNumber(point->value(QStringLiteral("Flags")).toUInt(),
                                               point->value(QStringLiteral("WpaFlags")).toUInt(),
                                               point->value(QStringLiteral("RsnFlags")).toUInt());
                        }
                        deviceDone();
                    });
                });
            });
        }
    });
}

void NetworkManagerWifiClient::finish(int generation,
                                      std::optional<std::vector<connection::WifiInterface>> picture) {
    // If a second refresh() raised generation_ to 5, the answer of request 4 stops here; request 5
    // will report, and the waiting callbacks stay queued for it.
    if (generation != generation_) return;
    picture_ = std::move(picture);
    ++pictures_;
    // Stays empty when there is no picture, so interfaces that had an SSID are then reported as
    // changed.
    std::map<std::string, std::optional<std::string>> now;
    if (picture_) {
        for (const auto& interface : *picture_) now[interface.name] = interface.ssid;
    }
    // The first picture is where the watching starts from: it reports nothing.
    std::vector<std::string> names;
    if (lastSsids_) {
        for (const auto& [name, ssid] : now) {
            const auto before = lastSsids_->find(name);
            // An interface seen before counts when its SSID differs, including to or from none; a
            // new one only when it already has an SSID. "Home" to "Cafe" is reported, a new
            // adapter that is not connected is not.
            if (before == lastSsids_->end() ? ssid.has_value() : before->second != ssid)
                names.push_back(name);
        }
        for (const auto& [name, ssid] : *lastSsids_) {
            // Gone from the picture while it had an SSID: that is a change too.
            if (ssid && !now.count(name)) names.push_back(name);
        }
    }
    // The new picture and its SSIDs are in place before the handler runs, so a handler that calls
    // interfaces() reads the state it is being told about.
    lastSsids_ = std::move(now);
    if (handler_) {
        for (const auto& name : names) handler_(name);
    }
    // The list is emptied before the callbacks run, so each runs once; whenAnswered() called from
    // inside one runs its argument at once, since pictures_ is already above zero.
    for (auto& done : std::exchange(whenAnswered_, {})) done();
}

void NetworkManagerWifiClient::whenAnswered(std::function<void()> done) {
    // A picture of none counts as an answer too, so callers still have to check interfaces().
    if (pictures_ > 0) return done();
    whenAnswered_.push_back(std::move(done));
}

std::optional<std::vector<connection::WifiInterface>> NetworkManagerWifiClient::interfaces() {
    return picture_;
}

std::optional<connection::WifiInterface> NetworkManagerWifiClient::interfaceWithName(
    const std::string& name) {
    // None covers both cases: no picture yet, or no interface of that name in it.
    const auto all = interfaces();
    if (!all) return std::nullopt;
    for (const auto& interface : *all) {
        if (interface.name == name) return interface;
    }
    return std::nullopt;
}

bool NetworkManagerWifiClient::startMonitoringSsidChanges(std::function<void(const std::string&)> handler) {
    if (!bus_.isConnected()) return false;
    // Any sender path: devices and access points come and go.
    if (!bus_.connect(service, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(propertiesChanged(QDBusMessage))))
        return false;
    handler_ = std::move(handler);
    // Catches a change that came after the last picture was asked for but before the signal was
    // connected.
    refresh();
    return true;
}

void NetworkManagerWifiClient::propertiesChanged(const QDBusMessage& message) {
    // The signal's first two arguments are the interface name and the map of changed properties.
    if (!handler_ || message.arguments().size() < 2) return;
    // Access points report their strength every few seconds: only the properties that can change an
    // interface's SSID are worth a new look.
    const QString interface = message.arguments().at(0).toString();
    const auto changed = qdbus_cast<QVariantMap>(message.arguments().at(1));
    const bool relevant =
        (interface == wirelessInterface && changed.contains(QStringLiteral("ActiveAccessPoint"))) ||
        (interface == accessPointInterface && changed.contains(QStringLiteral("Ssid"))) ||
        (interface == managerInterface && changed.contains(QStringLiteral("Devices")));
    // Asks for everything again rather than patching the picture; in a burst of signals, only the
    // newest request's answer is used.
    if (relevant) refresh();
}

}  // namespace hv
