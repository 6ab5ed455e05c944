/*
 * Reads a JSON list of servers straight from parser events, without building a document first. The
 * parser reports keys, brackets and single values to Reader; at_ tells which object or list is
 * open, and the key remembered for that level tells which field the next value fills. When the
 * text leaves the expected shape a callback returns false, parsing stops, and readServerList
 * returns no value, so that the caller can decode the text the general way. The defaults used here
 * must match those of Server::fromJson, or the two ways would give different servers.
 */
#include "api/model/ServerListReader.h"

#include <array>
#include <cstdint>
#include <limits>

#include "api/core/JsonScalar.h"
#include "api/model/Server.h"

namespace hv::api {
namespace {

// lenientProtocol
APIProtocol protocolOf(const JsonScalar& value) {
    // A number, boolean or null as type counts like an absent one, as it does in the general
    // reader.
    if (value.kind != JsonScalar::Kind::text) return APIProtocol::ikev2;
    return apiProtocolFromRawValue(lowercased(*value.text)).value_or(APIProtocol::ikev2);
}

// The members each object reads; any other key is passed over with its value, whatever it holds.
enum class ServerKey {
    // The order must match kServerKeys, because keyOf casts a table index to this enum. "other"
    // stays last, so its value is the table's size and no index can produce it.
    id,
    name,
    displayname,
    dnsname,
    ip,
    ipv6,
    type,
    location,
    statistics,
    section,
    configurations,
    full,
    other
};
enum class LocationKey { countrycode, city, language, latitude, longitude, mapx, mapy, other };
// These values also serve as bit positions: totalusers is bit 0 and maxusers is bit 1, which
// end_object checks together.
enum class StatisticsKey { totalusers, maxusers, other };
enum class ConfigurationKey {
    id,
    name,
    type,
    dns1,
    dns2,
    dns3,
    macedns,
    port,
    clientdata,
    portrange,
    localdns,
    other
};

// Finds the name's index in the table and casts it to Key. For example "dnsname" is at index 3 of
// kServerKeys and gives ServerKey::dnsname. A name not in the table gives Key::other.
template <class Key, std::size_t N>
Key keyOf(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Key>(i);
    }
    return Key::other;
}

// Parallel to ServerKey: a new member needs the same place in both, and a larger array size. The
// names are lowercase since keys are compared after any lowercasing.
constexpr std::array<std::string_view, 12> kServerKeys = {
    "id",       "name",       "displayname", "dnsname",        "ip",  "ipv6", "type",
    "location", "statistics", "section",     "configurations", "full"};
// "distance" is not listed, so inside a nested location it is passed over, just as
// GeoLocation::fromJson does not read it.
constexpr std::array<std::string_view, 7> kLocationKeys = {"countrycode", "city", "language", "latitude",
                                                           "longitude",   "mapx", "mapy"};
constexpr std::array<std::string_view, 2> kStatisticsKeys = {"totalusers", "maxusers"};
constexpr std::array<std::string_view, 11> kConfigurationKeys = {
    "id", "name", "type", "dns1", "dns2", "dns3", "macedns", "port", "clientdata", "portrange", "localdns"};

// Where the parser stands.
enum class At { top, list, server, location, statistics, configurations, configuration, done };

// A state machine over parser events. Each callback returns true to go on or false to give up the
// whole read; there is no partial result. One Reader serves one text, since at_ ends at done and
// does not return to top.
class Reader : public JsonScalarEvents<Reader> {
  public:
    explicit Reader(bool lowercaseKeys) : lowercaseKeys_(lowercaseKeys) {}

    bool key(Json::string_t& name) {
        // Keys inside a passed-over value must not replace the key remembered for the level around
        // it.
        if (skipped_ > 0) return true;
        // Must come before the lookup and the duplicate check: with lowercasing on, "ID" after
        // "id" is the same member seen twice and ends the read.
        if (lowercaseKeys_) lowercaseInPlace(name);
        switch (at_) {
            case At::server:
                serverKey_ = keyOf<ServerKey>(name, kServerKeys);
                return firstTime(serverSeen_, serverKey_, ServerKey::other);
            case At::location:
                locationKey_ = keyOf<LocationKey>(name, kLocationKeys);
                return firstTime(locationSeen_, locationKey_, LocationKey::other);
            case At::statistics:
                statisticsKey_ = keyOf<StatisticsKey>(name, kStatisticsKeys);
                return firstTime(statisticsSeen_, statisticsKey_, StatisticsKey::other);
            case At::configuration:
                configurationKey_ = keyOf<ConfigurationKey>(name, kConfigurationKeys);
                return firstTime(configurationSeen_, configurationKey_, ConfigurationKey::other);
            default:
                return false;
        }
    }

    bool start_object(std::size_t) {
        // An object under an unknown key starts the skipping, and any bracket inside it deepens
        // it. For {"extra": {"a": [1]}} skipped_ goes 1, 2, 1, 0, and reading resumes after the
        // last closing brace.
        if (skipped_ > 0 || isOtherMember()) {
            ++skipped_;
            return true;
        }
        switch (at_) {
            case At::list:
                server_ = std::make_shared<Server>();
                // The marks of the previous server must be cleared, or the second server's "id"
                // would look like a repeated key and end the read.
                serverSeen_ = 0;
                haveStatistics_ = false;
                at_ = At::server;
                return true;
            case At::server:
                if (serverKey_ == ServerKey::location) {
                    server_->location = std::make_shared<GeoLocation>();
                    locationSeen_ = 0;
                    at_ = At::location;
                    return true;
                }
                if (serverKey_ == ServerKey::statistics) {
                    statisticsSeen_ = 0;
                    at_ = At::statistics;
                    return true;
                }
                // An object under a single-value member such as "name", or under "configurations",
                // is left to the general reader.
                return false;
            case At::configurations:
                configuration_ = std::make_shared<Server::Configuration>();
                configurationSeen_ = 0;
                at_ = At::configuration;
                return true;
            default:
                return false;
        }
    }

    bool end_object() {
        // Closes one skipped level. This has to come before the state switch, as at_ still names
        // the object around the skipped value.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        switch (at_) {
            case At::server: {
                // Without these two the general reader looks at the server's flat keys.
                const bool located = serverSeen_ & bit(ServerKey::location);
                if (!located || !haveStatistics_) return false;
                // Leaves server_ null until start_object makes the next one; at_ returns to list,
                // where no member is written.
                servers_.push_back(std::move(server_));
                at_ = At::list;
                return true;
            }
            case At::location:
                // serverKey_ still says location here. That does no harm, as only a new key or the
                // closing brace can follow in valid JSON.
                at_ = At::server;
                return true;
            case At::statistics:
                // Both bits must be set: 1 | 2 = 3. With only "totalusers" the mask is 1, so this
                // returns false and the general reader tries the flat keys.
                haveStatistics_ =
                    statisticsSeen_ == (bit(StatisticsKey::totalusers) | bit(StatisticsKey::maxusers));
                at_ = At::server;
                return haveStatistics_;
            case At::configuration:
                // The server receives a configuration only once its object has closed, in the
                // order of the text.
                server_->configurations.push_back(std::move(configuration_));
                at_ = At::configurations;
                return true;
            default:
                return false;
        }
    }

    bool start_array(std::size_t) {
        if (skipped_ > 0 || isOtherMember()) {
            ++skipped_;
            return true;
        }
        // The outermost value must be a list; an object there is refused by start_object and a
        // single value by scalar.
        if (at_ == At::top) {
            at_ = At::list;
            return true;
        }
        if (at_ == At::server && serverKey_ == ServerKey::configurations) {
            at_ = At::configurations;
            return true;
        }
        return false;
    }

    bool end_array() {
        // Skipped arrays and objects share one counter. The parser itself checks that brackets
        // match, so a plain depth is enough.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (at_ == At::list) {
            at_ = At::done;
            return true;
        }
        if (at_ == At::configurations) {
            at_ = At::server;
            return true;
        }
        return false;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        // Returning false makes malformed text end like an unexpected shape: the parser stops and
        // readServerList returns no value.
        return false;
    }

    // True only once the outer list has closed.
    bool finished() const { return at_ == At::done; }
    // Moves the servers out, so it is meant to be called once, after finished() is true.
    std::vector<std::shared_ptr<Server>> take() { return std::move(servers_); }

  private:
    // Lets the base class reach the private scalar().
    friend class JsonScalarEvents<Reader>;

    template <class Key>
    static unsigned bit(Key key) {
        // The highest position recorded is that of ServerKey::full, 11, so the marks fit into an
        // unsigned of 32 bits.
        return 1u << static_cast<unsigned>(key);
    }
    // Records the member; false (the text is left to the general reader) when it came before.
    template <class Key>
    static bool firstTime(unsigned& seen, Key key, Key other) {
        // Unknown keys leave no mark and may repeat, since their values are not read.
        if (key == other) return true;
        if (seen & bit(key)) return false;
        seen |= bit(key);
        return true;
    }

    // The value that begins belongs to a key no reader looks at.
    bool isOtherMember() const {
        // Each level keeps its own key, so at_ has to choose the one to test. The top level and
        // the two lists have no key, and a value there is never skipped by this test.
        switch (at_) {
            case At::server:
                return serverKey_ == ServerKey::other;
            case At::location:
                return locationKey_ == LocationKey::other;
            case At::statistics:
                return statisticsKey_ == StatisticsKey::other;
            case At::configuration:
                return configurationKey_ == ConfigurationKey::other;
            default:
                return false;
        }
    }

    bool scalar(const JsonScalar& value) {
        // A single value inside a skipped object or array is dropped. One directly under an
        // unknown key arrives with skipped_ at 0 and is passed over by the member functions below.
        if (skipped_ > 0) return true;
        switch (at_) {
            case At::server:
                return serverMember(value);
            case At::location:
                return locationMember(value);
            case At::statistics:
                return statisticsMember(value);
            case At::configuration:
                // Gives no result to check: no single value can make a configuration unreadable.
                configurationMember(value);
                return true;
            default:
                return false;  // a list element or a configuration that is not an object
        }
    }

    bool serverMember(const JsonScalar& value) {
        Server& s = *server_;
        switch (serverKey_) {
            case ServerKey::id:
                // The same fallback as in Server::fromJson, -1; a configuration's id falls back to
                // 0 instead.
                s.id = value.lenientInt().value_or(-1);
                return true;
            case ServerKey::name:
                s.apiName = value.takeText().value_or("");
                return true;
            case ServerKey::displayname:
                // Stays without a value when the JSON holds no text, so name() then gives apiName.
                // An empty text counts as present.
                s.displayName = value.takeText();
                return true;
            case ServerKey::dnsname:
                s.dnsName = value.takeText().value_or("");
                return true;
            case ServerKey::ip:
                s.ip = value.takeText().value_or("");
                return true;
            case ServerKey::ipv6:
                s.ipv6 = value.takeText();
                return true;
            case ServerKey::type:
                s.type = protocolOf(value);
                return true;
            case ServerKey::section:
                // Set first so that an unreadable or out-of-range number ends as general.
                s.section = LocationGroup::general;
                if (const auto raw = value.lenientInt()) {
                    if (const auto group = locationGroupFromRawValue(*raw)) s.section = *group;
                }
                return true;
            case ServerKey::full:
                s.isFull = value.lenientBool().value_or(false);
                return true;
            case ServerKey::configurations:
                // null: none; any other single value is not a list.
                return value.kind == JsonScalar::Kind::null;
            case ServerKey::location:
            case ServerKey::statistics:
            case ServerKey::other:
                // A null location or statistics leaves it to the flat keys; the general reader does those.
                return serverKey_ == ServerKey::other;
        }
        return false;
    }

    bool locationMember(const JsonScalar& value) {
        GeoLocation& l = *server_->location;
        switch (locationKey_) {
            case LocationKey::countrycode:
                l.countrycode = value.takeText().value_or("");
                return true;
            case LocationKey::city:
                l.city = value.takeText().value_or("");
                return true;
            case LocationKey::language:
                // Present and neither text nor null fails the general reader.
                if (value.kind != JsonScalar::Kind::text && value.kind != JsonScalar::Kind::null)
                    return false;
                l.language = value.takeText();
                return true;
            case LocationKey::latitude:
                // An unreadable coordinate becomes 0, and reading goes on.
                l.latitude = value.lenientDouble().value_or(0);
                return true;
            case LocationKey::longitude:
                l.longitude = value.lenientDouble().value_or(0);
                return true;
            case LocationKey::mapx:
                l.mapX = value.lenientDouble().value_or(0);
                return true;
            case LocationKey::mapy:
                l.mapY = value.lenientDouble().value_or(0);
                return true;
            case LocationKey::other:
                return true;
        }
        return false;
    }

    // Both members must be integers; anything else leaves the statistics to the flat keys.
    bool statisticsMember(const JsonScalar& value) {
        const auto number = value.asInt();
        // Unknown members of any single type are accepted, so this test must come before the one
        // for an integer.
        if (statisticsKey_ == StatisticsKey::other) return true;
        // Ends the fast read for the whole list, not just for this server.
        if (!number) return false;
        if (statisticsKey_ == StatisticsKey::totalusers) {
            server_->statistics.currentUsers = *number;
        } else {
            server_->statistics.maxUsers = *number;
        }
        return true;
    }

    void configurationMember(const JsonScalar& value) {
        Server::Configuration& c = *configuration_;
        switch (configurationKey_) {
            case ConfigurationKey::id:
                c.id = value.lenientInt().value_or(0);
                break;
            case ConfigurationKey::name:
                c.name = value.takeText().value_or("");
                break;
            case ConfigurationKey::type:
                c.type = protocolOf(value);
                break;
            case ConfigurationKey::dns1:
                c.dns1 = value.takeText().value_or("");
                break;
            case ConfigurationKey::dns2:
                c.dns2 = value.takeText().value_or("");
                break;
            case ConfigurationKey::dns3:
                c.dns3 = value.takeText().value_or("");
                break;
            case ConfigurationKey::macedns:
                c.macedns = value.takeText().value_or("");
                break;
            case ConfigurationKey::port:
                // Port, client data, port range and local DNS keep the difference between absent
                // and empty, so toJson can leave out the absent ones.
                c.port = value.takeText();
                break;
            case ConfigurationKey::clientdata:
                c.clientdata = value.takeText();
                break;
            case ConfigurationKey::portrange:
                c.portrange = value.takeText();
                break;
            case ConfigurationKey::localdns:
                c.localdns = value.takeText();
                break;
            case ConfigurationKey::other:
                break;
        }
    }

    // As the general reader lowercases keys: ASCII in place, anything else with the full mapping.
    static void lowercaseInPlace(std::string& text) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Redoes the whole text, including the part already lowered, because the full
                // mapping may change its length. Assigning to text invalidates the loop's
                // iterators, so the function must return at once.
                text = lowercased(text);
                return;
            }
            // Only A to Z change: "DisplayName" becomes "displayname" without a new string.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        }
    }

    const bool lowercaseKeys_;
    At at_ = At::top;
    int skipped_ = 0;  // depth inside a value no reader looks at
    // The last key read on each level, kept apart so that a nested object does not overwrite the
    // key of the object around it.
    ServerKey serverKey_ = ServerKey::other;
    LocationKey locationKey_ = LocationKey::other;
    StatisticsKey statisticsKey_ = StatisticsKey::other;
    ConfigurationKey configurationKey_ = ConfigurationKey::other;
    // One bit per known key of the object being read, cleared when such an object opens; they
    // reveal repeated and missing members.
    unsigned serverSeen_ = 0;
    unsigned locationSeen_ = 0;
    unsigned statisticsSeen_ = 0;
    unsigned configurationSeen_ = 0;
    // Per server: set when a statistics object closes with both counts, and required when the
    // server closes.
    bool haveStatistics_ = false;
    // The server being filled. It is non-null from its opening brace until end_object moves it
    // into servers_, which covers each state in which it is dereferenced.
    std::shared_ptr<Server> server_;
    std::shared_ptr<Server::Configuration> configuration_;
    std::vector<std::shared_ptr<Server>> servers_;
};

}  // namespace

std::optional<std::vector<std::shared_ptr<Server>>> readServerList(std::string_view bytes, KeyStrategy keys) {
    Reader reader(keys == KeyStrategy::lowercased);
    bool read = false;
    try {
        // Text after the list's closing bracket also fails, because the parser demands the end of
        // input by default.
        read = Json::sax_parse(bytes, &reader) && reader.finished();
    } catch (const std::exception&) {
        read = false;  // left to the general reader, which reports it
    }
    // Servers read before the failure are dropped with the reader, so a caller gets the full list
    // or no value. The text [] is a success and gives an empty list.
    if (!read) return std::nullopt;
    return reader.take();
}

}  // namespace hv::api
