/*
 * Builds a made-up but repeatable set of VPN servers from a fixed table of cities and renders it
 * as JSON. The constructor generates all the servers once, and each of them points back to its
 * site. The country, city and server lists are computed from these on each call, with distances
 * when a position is given. pointServersAt can later send every server to one address, which shows
 * in the lists built afterwards.
 */
#include "emulator/EmulatorData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace hv::emulator {
namespace {

// The order and the city names decide the generated data: server ids, addresses, loads and city
// ids are counted along this table, and the name's length sets the number of servers. A new row at
// the end keeps the existing values; one in the middle shifts those after it.
const std::vector<CitySite> kSites = {
    {"DE", "Germany", "Berlin", 52.5200, 13.4050},
    {"DE", "Germany", "Frankfurt", 50.1109, 8.6821},
    {"DE", "Germany", "Munich", 48.1351, 11.5820},
    {"NL", "Netherlands", "Amsterdam", 52.3676, 4.9041},
    {"GB", "United Kingdom", "London", 51.5072, -0.1276},
    {"GB", "United Kingdom", "Manchester", 53.4808, -2.2426},
    {"FR", "France", "Paris", 48.8566, 2.3522},
    {"FR", "France", "Marseille", 43.2965, 5.3698},
    {"CH", "Switzerland", "Zurich", 47.3769, 8.5417},
    {"AT", "Austria", "Vienna", 48.2082, 16.3738},
    {"SE", "Sweden", "Stockholm", 59.3293, 18.0686},
    {"NO", "Norway", "Oslo", 59.9139, 10.7522},
    {"DK", "Denmark", "Copenhagen", 55.6761, 12.5683},
    {"PL", "Poland", "Warsaw", 52.2297, 21.0122},
    {"ES", "Spain", "Madrid", 40.4168, -3.7038},
    {"IT", "Italy", "Milan", 45.4642, 9.1900},
    {"US", "United States", "New York", 40.7128, -74.0060},
    {"US", "United States", "Los Angeles", 34.0522, -118.2437},
    {"US", "United States", "Chicago", 41.8781, -87.6298},
    {"US", "United States", "Miami", 25.7617, -80.1918},
    {"CA", "Canada", "Toronto", 43.6532, -79.3832},
    {"JP", "Japan", "Tokyo", 35.6762, 139.6503},
    {"SG", "Singapore", "Singapore", 1.3521, 103.8198},
    {"AU", "Australia", "Sydney", -33.8688, 151.2093},
    {"BR", "Brazil", "Sao Paulo", -23.5505, -46.6333},
    {"IN", "India", "Mumbai", 19.0760, 72.8777},
    {"ZA", "South Africa", "Johannesburg", -26.2041, 28.0473},
};

// Address blocks reserved for documentation, so a generated address belongs to no real host.
const char* kDocumentationPrefixes[] = {"192.0.2.", "198.51.100.", "203.0.113."};

std::string lower(std::string s) {
    // The unsigned char matters: tolower is undefined for negative values, which a plain char can
    // hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

nlohmann::json configuration(long long id, const std::string& protocol) {
    nlohmann::json c = {{"id", id},
                        {"name", protocol},
                        {"type", protocol},
                        {"dns1", "198.18.0.1"},
                        {"dns2", "198.18.0.2"},
                        {"dns3", ""},
                        {"macedns", "198.18.0.3"}};
    // Ports are strings here, and serverJson keeps to that when it adds one. Other protocols get
    // neither a port nor a range.
    if (protocol == "wireguard") c["port"] = "51820";
    if (protocol == "openvpn" || protocol == "openvpn_tcp") c["portrange"] = "1194-1197";
    return c;
}

}  // namespace

double distanceKm(double lat1, double lon1, double lat2, double lon2) {
    constexpr double r = 6371.0, rad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
    // The haversine formula, with angles in radians and the Earth's radius in kilometres. One
    // degree of latitude comes to about 111 km. The squared sines also give the short way across
    // the 180th meridian, where the longitudes differ by almost 360 degrees.
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * r * std::atan2(std::sqrt(a), std::sqrt(1 - a));
}

EmulatorData::EmulatorData() : sites_(kSites) {
    long long id = 1001;
    unsigned seed = 7;
    int address = 0;
    for (const CitySite& site : sites_) {
        // Gives 2 to 5 servers. Berlin has 6 letters, and 6 % 4 is 2, so it gets 4, with ids 1001
        // to 1004; Frankfurt starts at 1005.
        const int count = 2 + static_cast<int>(site.city.size() % 4);
        for (int n = 1; n <= count; ++n, ++id, ++address) {
            // A linear congruential generator with a fixed start, so each run gives the same
            // loads. Unsigned overflow wraps by definition and is part of the method.
            seed = seed * 1103515245u + 12345u;
            GeneratedServer s;
            s.id = id;
            char number[8];
            // Two digits are needed because serverJson cuts the last two characters off the name
            // for display: "de-ber-01" is shown as "Berlin #01".
            std::snprintf(number, sizeof number, "%02d", n);
            s.name = lower(site.countryCode) + "-" + lower(site.city.substr(0, 3)) + "-" + number;
            s.dnsName = s.name + ".servers.halvane.test";
            s.ip = std::string(kDocumentationPrefixes[address / 250 % 3]) + std::to_string(address % 250 + 1);
            // Points at the element in sites_, not at a copy. Those elements must stay in place,
            // and cities relies on this address to match servers to their site.
            s.site = &site;
            s.maxUsers = 500;
            // The low bits of such a generator repeat quickly, so they are shifted out. The result
            // is 0 to 479, below maxUsers, so no generated server counts as full. The first server
            // gets 277.
            s.totalUsers = static_cast<long long>((seed >> 8) % 480);
            servers_.push_back(s);
        }
    }
}

void EmulatorData::pointServersAt(const std::string& dnsName, const std::string& ip) {
    // Ids, names and sites stay as they are, so the lists keep their variety although every server
    // shares one address.
    for (auto& s : servers_) {
        s.dnsName = dnsName;
        s.ip = ip;
    }
}

const GeneratedServer* EmulatorData::server(long long id) const {
    for (const auto& s : servers_) {
        // The pointer leads into servers_ and holds only while that list is not changed. An
        // unknown id gives null.
        if (s.id == id) return &s;
    }
    return nullptr;
}

nlohmann::json EmulatorData::serverJson(const GeneratedServer& s, const std::string& protocol,
                                        int section) const {
    nlohmann::json location = {{"countrycode", s.site->countryCode},
                               {"city", s.site->city},
                               {"latitude", s.site->latitude},
                               {"longitude", s.site->longitude},
                               {"mapx", 0},
                               {"mapy", 0}};
    // Ten ids are set aside for each server, so configurations of different servers cannot clash:
    // server 1001 uses 10010, and 10011 for the additional TCP entry.
    auto configurations = nlohmann::json::array({configuration(s.id * 10, protocol)});
    // Port 0 means that no TCP entry is offered. A request for openvpn_tcp already has one as its
    // main configuration, so it is not added twice.
    if (openVpnTcpPort_ != 0 && protocol != "openvpn_tcp") {
        auto tcp = configuration(s.id * 10 + 1, "openvpn_tcp");
        tcp["port"] = std::to_string(openVpnTcpPort_);
        configurations.push_back(std::move(tcp));
    }
    return {{"id", s.id},
            {"name", s.name},
            {"displayname", s.site->city + " #" + s.name.substr(s.name.size() - 2)},
            {"dnsname", s.dnsName},
            {"ip", s.ip},
            {"type", protocol},
            {"location", location},
            {"statistics", {{"totalusers", s.totalUsers}, {"maxusers", s.maxUsers}}},
            {"configurations", configurations},
            {"full", s.totalUsers >= s.maxUsers ? 1 : 0},
            {"section", section}};
}

nlohmann::json EmulatorData::countries(int section,
                                       const std::optional<std::pair<double, double>>& from) const {
    std::map<std::string, nlohmann::json> byCode;
    for (const GeneratedServer& s : servers_) {
        // The first server of a country creates a null entry, which is then filled with the fixed
        // fields; later servers only add to the sums. The distance is therefore measured to the
        // country's first city, Berlin for Germany.
        auto& c = byCode[s.site->countryCode];
        if (c.is_null()) {
            c = {{"countrycode", s.site->countryCode},
                 {"max_users", 0},
                 {"total_users", 0},
                 {"full", 0},
                 {"section", section}};
            if (from)
                c["distance"] = distanceKm(from->first, from->second, s.site->latitude, s.site->longitude);
            // The new entry is already counted in size(), so numbering starts at 101 and follows
            // first appearance, not the sorted order of the output.
            if (section == 2)
                c["name"] = s.site->country + " Streaming", c["content_id"] = 100 + byCode.size();
        }
        c["max_users"] = c["max_users"].get<long long>() + s.maxUsers;
        c["total_users"] = c["total_users"].get<long long>() + s.totalUsers;
    }
    nlohmann::json list = nlohmann::json::array();
    // The map is ordered by key, so countries come out by code, not in the order of the site
    // table.
    for (auto& [code, c] : byCode) list.push_back(c);
    return list;
}

nlohmann::json EmulatorData::cities(const std::optional<std::string>& countryCode,
                                    const std::optional<std::pair<double, double>>& from) const {
    nlohmann::json list = nlohmann::json::array();
    long long cityId = 1;
    for (const CitySite& site : sites_) {
        // Counted before the filter, so a city keeps its id in a filtered list: Amsterdam is 4
        // with or without "NL".
        const long long id = cityId++;
        if (countryCode && *countryCode != site.countryCode) continue;
        long long servers = 0, users = 0, maxUsers = 0;
        for (const auto& s : servers_) {
            if (s.site == &site) ++servers, users += s.totalUsers, maxUsers += s.maxUsers;
        }
        nlohmann::json c = {{"id", id},
                            {"countrycode", site.countryCode},
                            {"city", site.city},
                            {"full", 0},
                            {"total_servers", servers},
                            {"total_users", users},
                            {"max_users", maxUsers},
                            {"section", 0}};
        if (from) c["distance"] = distanceKm(from->first, from->second, site.latitude, site.longitude);
        list.push_back(c);
    }
    return list;
}

nlohmann::json EmulatorData::serverList(const std::optional<std::string>& countryCode,
                                        const std::optional<std::string>& city, const std::string& protocol,
                                        const std::optional<std::pair<double, double>>& from,
                                        int section) const {
    std::vector<const GeneratedServer*> picked;
    for (const auto& s : servers_) {
        // A city decides alone, and the country is then ignored. An empty country code filters
        // nothing here, whereas cities compares it literally and finds no match.
        if (city && *city != s.site->city) continue;
        if (!city && countryCode && !countryCode->empty() && *countryCode != s.site->countryCode) continue;
        picked.push_back(&s);
    }
    if (from) {
        // Servers of one city are equally far away; the stable sort keeps them in id order, so
        // answers do not vary. Without a position the generated order stays.
        std::stable_sort(
            picked.begin(), picked.end(), [&](const GeneratedServer* a, const GeneratedServer* b) {
                return distanceKm(from->first, from->second, a->site->latitude, a->site->longitude) <
                       distanceKm(from->first, from->second, b->site->latitude, b->site->longitude);
            });
    }
    nlohmann::json list = nlohmann::json::array();
    for (const GeneratedServer* s : picked) list.push_back(serverJson(*s, protocol, section));
    return list;
}

nlohmann::json EmulatorData::defaultFavorites() const {
    // front() needs at least one server, which holds because each site in the table generates two
    // or more.
    const GeneratedServer& first = servers_.front();
    return nlohmann::json::array({{{"server_id", first.id},
                                   {"ip", first.ip},
                                   {"countrycode", first.site->countryCode},
                                   {"name", first.name},
                                   {"type", 0}},
                                  {{"server_id", 0},
                                   {"countrycode", "US"},
                                   {"name", "US Streaming"},
                                   {"content_id", 101},
                                   {"type", 2}}});
}

}  // namespace hv::emulator
