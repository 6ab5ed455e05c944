#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/wifi/WifiClient.h"

namespace hv {

// The machine's Wi-Fi from NetworkManager over D-Bus: each Wi-Fi device's active access point, its SSID,
// BSSID and security flags. An SSID change is noticed from the properties-changed signals of NetworkManager's
// objects (a device's active access point, an access point's SSID) and reported per interface name.
// Use from the GUI thread; the SSID handler is called there.
class NetworkManagerWifiClient : public QObject, public connection::WifiClient {
    Q_OBJECT

  public:
    static constexpr const char* service = "org.freedesktop.NetworkManager";

    explicit NetworkManagerWifiClient(QDBusConnection bus, QObject* parent = nullptr);
    ~NetworkManagerWifiClient() override;

    std::optional<std::vector<connection::WifiInterface>> interfaces() override;
    std::optional<connection::WifiInterface> interfaceWithName(const std::string& name) override;
    bool startMonitoringSsidChanges(std::function<void(const std::string& name)> handler) override;

    // NetworkManager's access-point flags as the security number of WifiInterface: privacy alone is WEP,
    // WPA/RSN with PSK are WPA/WPA2 Personal (3 when both), 802.1X the Enterprise values, SAE WPA3 Personal
    // (13 with PSK as well), OWE 14, Suite-B 192 WPA3 Enterprise.
    static int securityNumber(quint32 flags, quint32 wpaFlags, quint32 rsnFlags);

  private slots:
    void propertiesChanged(const QDBusMessage& message);

  private:
    QVariant property(const QString& path, const QString& interface, const QString& name, bool* ok = nullptr);
    std::map<std::string, std::optional<std::string>> ssidsByInterface();

    QDBusConnection bus_;
    std::function<void(const std::string&)> handler_;
    std::map<std::string, std::optional<std::string>> lastSsids_;
};

}  // namespace hv
