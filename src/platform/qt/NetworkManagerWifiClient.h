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
// BSSID and security flags. Nothing here waits for NetworkManager: the client keeps a picture of the Wi-Fi
// interfaces that it asks for without blocking (at start and whenever NetworkManager reports a change that
// can move an SSID), and interfaces() answers from that picture (none until the first answer, or while
// NetworkManager is not there). An SSID change is reported per interface name once the new picture is in.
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
    void whenAnswered(std::function<void()> done) override;

    // How many pictures came in so far.
    int pictures() const { return pictures_; }

    // NetworkManager's access-point flags as the security number of WifiInterface: privacy alone is WEP,
    // WPA/RSN with PSK are WPA/WPA2 Personal (3 when both), 802.1X the Enterprise values, SAE WPA3 Personal
    // (13 with PSK as well), OWE 14, Suite-B 192 WPA3 Enterprise.
    static int securityNumber(quint32 flags, quint32 wpaFlags, quint32 rsnFlags);

  private slots:
    void propertiesChanged(const QDBusMessage& message);

  private:
    struct Refresh;
    // Asks NetworkManager again; an answer of an older request than the newest is dropped.
    void refresh();
    void getAll(const QString& path, const QString& interface, std::function<void(const QVariantMap*)> done);
    void finish(int generation, std::optional<std::vector<connection::WifiInterface>> picture);

    QDBusConnection bus_;
    std::function<void(const std::string&)> handler_;
    std::optional<std::vector<connection::WifiInterface>> picture_;
    // The SSIDs of the picture the handler last heard of; none until the first picture.
    std::optional<std::map<std::string, std::optional<std::string>>> lastSsids_;
    int generation_ = 0;
    int pictures_ = 0;
    // Waiting for the first picture.
    std::vector<std::function<void()>> whenAnswered_;
};

}  // namespace hv
