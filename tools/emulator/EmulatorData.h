#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hv::emulator {

struct CitySite {
    std::string countryCode;
    std::string country;
    std::string city;
    double latitude;
    double longitude;
};

struct GeneratedServer {
    long long id;
    std::string name;  // "de-ber-03"
    std::string dnsName;
    std::string ip;  // documentation ranges only
    const CitySite* site;
    long long totalUsers;
    long long maxUsers;
};

// A server list built from real city positions: a few servers per city, deterministic, addresses from the
// documentation ranges so that nothing ever routes to them.
class EmulatorData {
  public:
    EmulatorData();

    const std::vector<CitySite>& sites() const { return sites_; }
    const std::vector<GeneratedServer>& servers() const { return servers_; }
    const GeneratedServer* server(long long id) const;
    // Every server answers under this name and address (a local test server standing in for all of them).
    void pointServersAt(const std::string& dnsName, const std::string& ip);
    // Non-zero: every server record also lists an OpenVPN TCP configuration on this port.
    void setOpenVpnTcpPort(int port) { openVpnTcpPort_ = port; }

    // Answers of the list operations. `protocol` is the raw protocol name ("wireguard", "ipsec", ...).
    nlohmann::json countries(int section, const std::optional<std::pair<double, double>>& from) const;
    nlohmann::json cities(const std::optional<std::string>& countryCode,
                          const std::optional<std::pair<double, double>>& from) const;
    nlohmann::json serverList(const std::optional<std::string>& countryCode,
                              const std::optional<std::string>& city, const std::string& protocol,
                              const std::optional<std::pair<double, double>>& from, int section) const;
    nlohmann::json serverJson(const GeneratedServer& server, const std::string& protocol, int section) const;
    nlohmann::json defaultFavorites() const;

  private:
    std::vector<CitySite> sites_;
    std::vector<GeneratedServer> servers_;
    int openVpnTcpPort_ = 0;
};

// Great-circle distance in kilometres.
double distanceKm(double lat1, double lon1, double lat2, double lon2);

}  // namespace hv::emulator
