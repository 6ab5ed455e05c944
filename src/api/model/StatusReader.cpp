/*
 * Decodes a status answer in a single pass, with no document in between. Scanner walks the bytes
 * and reports each value to Reader, which keeps a stack of the objects it is inside and writes the
 * values into one Status. A callback that returns false ends the pass. If the Scanner stopped at
 * text it leaves to the full parser, readStatus starts over with a fresh Reader fed by
 * Json::sax_parse. The record is handed out only after the outermost object has closed with its
 * needed members present, so a partly filled one does not get out.
 */
#include "api/model/StatusReader.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "api/core/JsonScalar.h"

namespace hv::api {
namespace {

// The objects (and the one array) the reader looks into; every other value is passed over or, where the
// record needs it, makes the reader give up.
enum class At { top, status, minVersion, consumer, settings, endpoints, endpoint, location, done };

constexpr std::array<std::string_view, 5> kStatusKeys = {
    "realip", "required_client_versions", "status_update_interval", "consumer_configuration", "location"};
// The enumerators follow the order of kStatusKeys, because keyOf returns an index into that array.
// A key added to one has to be added at the same place in the other; the same goes for the
// endpoint and location keys.
enum StatusKey { realip, requiredClientVersions, statusUpdateInterval, consumerConfiguration, location };
// Lists of one key have no enum: at these levels a key other than kOther can only be that one.
constexpr std::array<std::string_view, 1> kMinVersionKeys = {"mac_8"};
constexpr std::array<std::string_view, 1> kConsumerKeys = {"macos_settings"};
constexpr std::array<std::string_view, 1> kSettingsKeys = {"captiveEndpoints"};
constexpr std::array<std::string_view, 2> kEndpointKeys = {"url", "expectedResponse"};
enum EndpointKey { url, expectedResponse };
constexpr std::array<std::string_view, 6> kLocationKeys = {"ip",   "countryname", "countrycode",
                                                           "city", "latitude",    "longitude"};
enum LocationKey { ip, countryname, countrycode, city, latitude, longitude };

// Stands for a key the reader does not look for, and for a level that has not met a key yet.
constexpr int kOther = -1;

template <std::size_t N>
int keyOf(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return kOther;
}

class Reader : public JsonScalarEvents<Reader> {
  public:
    bool key(Json::string_t& name) {
        // Keys inside a passed-over value are not tracked, so a repeated key in there does not
        // matter.
        if (skipped_ > 0) return true;
        Level& level = top();
        switch (level.at) {
            case At::status:
                level.key = keyOf(name, kStatusKeys);
                break;
            case At::minVersion:
                level.key = keyOf(name, kMinVersionKeys);
                break;
            case At::consumer:
                level.key = keyOf(name, kConsumerKeys);
                break;
            case At::settings:
                level.key = keyOf(name, kSettingsKeys);
                break;
            case At::endpoint:
                level.key = keyOf(name, kEndpointKeys);
                break;
            case At::location:
                level.key = keyOf(name, kLocationKeys);
                break;
            default:
                return false;
        }
        // A key twice: the general reader takes the last, this one leaves it to that reader.
        if (level.key == kOther) return true;
        // For "location" the index is 4 and the bit 16; a second "location" finds the bit set and
        // ends the pass.
        const unsigned bit = 1u << level.key;
        if (level.seen & bit) return false;
        level.seen |= bit;
        return true;
    }

    bool start_object(std::size_t) {
        // Inside a passed-over value only the nesting is counted and the stack stays as it is. For
        // an unknown key with {"a":[1]} the count goes 1, 2, 1, 0, and the next key is then
        // handled as usual.
        if (skipped_ > 0 || isOtherMember()) {
            ++skipped_;
            return true;
        }
        const Level& level = top();
        switch (level.at) {
            case At::top:
                return push(At::status);
            case At::status:
                if (level.key == requiredClientVersions) return push(At::minVersion);
                if (level.key == consumerConfiguration) {
                    // Created on entry, since the levels below write through this pointer.
                    status_.consumerConfiguration = std::make_shared<ConsumerConfiguration>();
                    return push(At::consumer);
                }
                if (level.key == location) {
                    // Has to exist before the first member arrives, as locationMember()
                    // dereferences it.
                    status_.location.emplace();
                    return push(At::location);
                }
                // An object under "realip" or "status_update_interval" is left to the general way.
                return false;
            // The key can only be "macos_settings" here, as isOtherMember() has already caught the
            // rest.
            case At::consumer:
                status_.consumerConfiguration->settings = std::make_shared<ConsumerConfiguration::Settings>();
                return push(At::settings);
            case At::endpoints:
                endpoint_ = std::make_shared<ConnectionCheckEndpoint>();
                return push(At::endpoint);
            default:
                return false;
        }
    }

    bool end_object() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        // The level is closed first and then judged by its own copy, so each case below only
        // decides whether the object was complete.
        const Level level = top();
        --depth_;
        switch (level.at) {
            case At::status:
                if (!has(level, realip) || !has(level, requiredClientVersions)) return false;
                // Still null when the key was absent; an object or a bare value under it has set
                // the pointer already.
                if (!status_.consumerConfiguration)
                    status_.consumerConfiguration = ConsumerConfiguration::onlyDefault();
                // The status object sits at index 1, so index 0 is the outermost level. Marking it
                // is what lets take() give the record out.
                stack_[0].at = At::done;
                return true;
            case At::minVersion:
                // "mac_8" is the only key with a bit here, so any bit means it was read.
                return level.seen != 0;
            case At::consumer:
                if (!status_.consumerConfiguration->settings)
                    status_.consumerConfiguration->settings = ConsumerConfiguration::Settings::onlyDefault();
                return true;
            case At::settings:
                // Appended when the object closes, so the default probe comes after the listed
                // ones and is there even when the list is empty or absent.
                status_.consumerConfiguration->settings->captiveEndpoints.push_back(defaultCaptiveEndpoint());
                return true;
            case At::endpoint:
                if (!has(level, url) || !has(level, expectedResponse)) return false;
                // Leaves endpoint_ empty; start_object() makes a new one for the next element of
                // the list.
                status_.consumerConfiguration->settings->captiveEndpoints.push_back(std::move(endpoint_));
                return true;
            case At::location:
                // City, latitude and longitude may be missing.
                return has(level, ip) && has(level, countryname) && has(level, countrycode);
            default:
                return false;
        }
    }

    bool start_array(std::size_t) {
        if (skipped_ > 0 || isOtherMember()) {
            ++skipped_;
            return true;
        }
        // "captiveEndpoints" is the only list looked into. A list in any other known place ends
        // the pass.
        if (top().at == At::settings) return push(At::endpoints);
        return false;
    }

    bool end_array() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (top().at != At::endpoints) return false;
        --depth_;
        return true;
    }

    // Part of the handler interface of Json::sax_parse. The fault is not recorded, because the
    // general way reports it.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

    // Moves the record out, so it can be called only once for a reader.
    std::optional<Status> take() {
        if (stack_[0].at != At::done) return std::nullopt;
        return std::move(status_);
    }

  private:
    // Lets the base class reach the private scalar().
    friend class JsonScalarEvents<Reader>;

    struct Level {
        At at = At::top;
        int key = kOther;
        unsigned seen = 0;
    };

    Level& top() { return stack_[depth_]; }
    const Level& top() const { return stack_[depth_]; }
    bool push(At at) {
        // Gives up instead of writing past the stack.
        if (depth_ + 1 >= stack_.size()) return false;
        stack_[++depth_] = Level{at};
        return true;
    }
    static bool has(const Level& level, int key) { return level.seen & (1u << key); }

    // The value that begins belongs to a key this reader passes over.
    bool isOtherMember() const {
        // The outermost level and the probe list have no keys, so kOther there does not mean an
        // unknown member.
        const At at = top().at;
        return at != At::top && at != At::endpoints && top().key == kOther;
    }

    bool scalar(const JsonScalar& value) {
        if (skipped_ > 0) return true;
        const Level& level = top();
        // A bare value as the whole text is refused here, and one under an unknown key is passed
        // over. Elements of the probe list have no key either, so they are let through to the
        // switch, whose default refuses them.
        if (level.at != At::endpoints && level.key == kOther) return level.at != At::top;
        const bool isText = value.kind == JsonScalar::Kind::text;
        const bool isNull = value.kind == JsonScalar::Kind::null;
        switch (level.at) {
            case At::status:
                switch (level.key) {
                    case realip:
                        if (!isText) return false;
                        status_.ip = std::move(*value.text);
                        return true;
                    case statusUpdateInterval:
                        // A value that gives no number falls back to 1200, the same default
                        // fromJson uses.
                        status_.statusUpdateInterval = value.lenientDouble().value_or(1200);
                        return true;
                    case consumerConfiguration:
                        // Not an object: the default configuration.
                        status_.consumerConfiguration = ConsumerConfiguration::onlyDefault();
                        return true;
                    case location:
                        // A null leaves the location empty; any other bare value is refused.
                        return isNull;
                    default:
                        return false;  // the client versions must be an object
                }
            case At::minVersion:
                if (!isText) return false;
                status_.minVersion.mac = ClientVersion::fromString(*value.text);
                return true;
            case At::consumer:
                status_.consumerConfiguration->settings = ConsumerConfiguration::Settings::onlyDefault();
                return true;
            case At::settings:
                return true;  // not a list: only the default probe
            case At::endpoint:
                if (!isText) return false;
                (level.key == url ? endpoint_->url : endpoint_->expectedResponse) = std::move(*value.text);
                return true;
            case At::location:
                return locationMember(level.key, value);
            default:
                return false;
        }
    }

    bool locationMember(int key, const JsonScalar& value) {
        UserLocation& out = *status_.location;
        const bool isText = value.kind == JsonScalar::Kind::text;
        switch (key) {
            case ip:
            case countryname:
            case countrycode:
                if (!isText) return false;
                (key == ip            ? out.ip
                 : key == countryname ? out.country
                                      : out.countryCode) = std::move(*value.text);
                return true;
            case city:
                // A null counts like a missing city and leaves the field as it was.
                if (value.kind == JsonScalar::Kind::null) return true;
                if (!isText) return false;
                out.city = std::move(*value.text);
                return true;
            // Only latitude and longitude are left, since scalar() has dealt with unknown keys
            // before the call.
            default: {
                if (value.kind == JsonScalar::Kind::null) return true;
                const auto number = value.asDouble();
                if (!number) return false;
                (key == latitude ? out.latitude : out.longitude) = number;
                return true;
            }
        }
    }

    // Exactly as deep as the longest path: top, status, consumer, settings, endpoints, endpoint.
    // Looking into anything deeper needs a larger array, or push() will refuse it.
    std::array<Level, 6> stack_{};
    std::size_t depth_ = 0;
    // Number of open objects and arrays within a passed-over value, 0 outside of one.
    int skipped_ = 0;
    Status status_;
    // The probe being read; it joins the list only when its object closes with both members.
    std::shared_ptr<ConnectionCheckEndpoint> endpoint_;
};

// Hands the values of the text to a Reader in one pass, for the text the service sends: strings of
// printable ASCII without escapes, numbers that fit their type. It stops at anything else: at a fault of the
// text or a value the reader refuses (the text is then not of the usual shape), or at what it leaves to the
// full parser (`unsupported`).
class Scanner {
  public:
    // Keeps pointers into the text and a reference to the reader, so both must outlive the
    // scanner.
    Scanner(std::string_view text, Reader& reader)
        : at_(text.data()), end_(text.data() + text.size()), reader_(reader) {}

    // The text must be one value with nothing but white space around it; empty text fails in
    // value().
    bool run() {
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        return at_ == end_;
    }
    bool unsupported() const { return unsupported_; }

  private:
    // Bounds the recursion of value(), object() and array(). Depth starts at 0, so 32 nested
    // containers are read and a 33rd sends the text to the full parser.
    static constexpr int kDeepest = 32;

    bool value(int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{':
                return depth < kDeepest ? object(depth) : unsupportedHere();
            case '[':
                return depth < kDeepest ? array(depth) : unsupportedHere();
            case '"': {
                Json::string_t text;
                return string(text) && reader_.string(text);
            }
            case 't':
                return word("true") && reader_.boolean(true);
            case 'f':
                return word("false") && reader_.boolean(false);
            case 'n':
                return word("null") && reader_.null();
            default:
                return number();
        }
    }

    bool object(int depth) {
        ++at_;
        // The largest size_t is the JSON library's way of saying that the member count is not
        // known in advance.
        if (!reader_.start_object(std::size_t(-1))) return false;
        skipSpace();
        // An empty object can close only here. After a comma the loop insists on another key, so
        // {"a":1,} is refused.
        if (take('}')) return reader_.end_object();
        for (;;) {
            skipSpace();
            Json::string_t name;
            // string() steps over the opening quote without looking at it, hence the check before
            // the call.
            if (at_ == end_ || *at_ != '"' || !string(name) || !reader_.key(name)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (take('}')) return reader_.end_object();
            if (!take(',')) return false;
        }
    }

    bool array(int depth) {
        ++at_;
        if (!reader_.start_array(std::size_t(-1))) return false;
        skipSpace();
        if (take(']')) return reader_.end_array();
        for (;;) {
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (take(']')) return reader_.end_array();
            if (!take(',')) return false;
        }
    }

    // Expects at_ on the opening quote and leaves it behind the closing one. The characters are
    // copied as they are, which is right only because escapes and non-ASCII bytes stop the scan.
    bool string(Json::string_t& out) {
        const char* start = ++at_;
        for (; at_ != end_; ++at_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out.assign(start, at_);
                ++at_;
                return true;
            }
            if (c == '\\' || c >= 0x80) return unsupportedHere();
            // A raw control character is not allowed in a JSON string, so this is a fault and not
            // a case for the full parser.
            if (c < 0x20) return false;
        }
        return false;
    }

    // JSON's number form; non-negative integers are unsigned, as the full parser has them.
    bool number() {
        const char* start = at_;
        take('-');
        // No digit may follow a leading zero: for 01 the number ends after the 0, and the caller
        // then finds a 1 where it expects a comma or a closing bracket.
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        bool floating = false;
        if (take('.')) {
            if (!digits()) return false;
            floating = true;
        }
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
            floating = true;
        }
        if (floating) {
            double value = 0;
            // A number out of range for double, such as 1e999, is left to the full parser.
            if (std::from_chars(start, at_, value).ec != std::errc()) return unsupportedHere();
            return reader_.number_float(value, {});
        }
        if (*start == '-') {
            std::int64_t value = 0;
            if (std::from_chars(start, at_, value).ec != std::errc()) return unsupportedHere();
            return reader_.number_integer(value);
        }
        // Takes values up to 18446744073709551615; a larger one is left to the full parser.
        std::uint64_t value = 0;
        if (std::from_chars(start, at_, value).ec != std::errc()) return unsupportedHere();
        return reader_.number_unsigned(value);
    }

    bool digits() {
        const char* start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        // At least one digit is required, which refuses "1." and "1e".
        return at_ != start;
    }
    bool word(std::string_view text) {
        // The length is compared first, so the view never reaches past the end of the text.
        if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text)
            return false;
        at_ += text.size();
        return true;
    }
    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }
    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }
    // Returns false so that a caller can return it directly; the flag is what sets this stop apart
    // from a fault or a refusal.
    bool unsupportedHere() {
        unsupported_ = true;
        return false;
    }

    const char* at_;
    const char* const end_;
    Reader& reader_;
    bool unsupported_ = false;
};

}  // namespace

std::optional<Status> readStatus(std::string_view bytes) {
    {
        Reader reader;
        Scanner scanner(bytes, reader);
        if (scanner.run()) return reader.take();
        // A fault in the text or a refused value would end a second pass as well, so only
        // unsupported text gets one.
        if (!scanner.unsupported()) return std::nullopt;
    }
    // Escapes, non-ASCII text or large numbers: the full parser's events into a new reader.
    Reader reader;
    try {
        // Gives false both for malformed text and when the reader refuses a value.
        if (!Json::sax_parse(bytes, &reader)) return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    return reader.take();
}

}  // namespace hv::api
