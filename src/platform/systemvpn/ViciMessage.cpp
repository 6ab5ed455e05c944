/*
 * Converts between a Packet and the bytes of one frame's payload. Encoding writes the type byte, a
 * name for the types that have one, then walks the message tree recursively and appends tagged
 * elements to one string. Decoding mirrors this with a cursor over the payload, calling itself for
 * each nested section. Both directions give up at the first problem and return nothing, so a
 * caller gets no half-built result. Scalars come back as strings whatever they were before: true
 * is written as "yes" and decodes as the text "yes".
 */
#include "platform/systemvpn/ViciMessage.h"

namespace hv::vici {
namespace {

enum Element : std::uint8_t {
    sectionStart = 1,
    sectionEnd = 2,
    keyValue = 3,
    listStart = 4,
    listItem = 5,
    listEnd = 6,
};

// Encoder and decoder both ask this, so they agree on whether a name follows the type byte;
// otherwise the name's length would be read as an element tag.
bool isNamed(PacketType type) {
    return type == PacketType::commandRequest || type == PacketType::eventRegister ||
           type == PacketType::eventUnregister || type == PacketType::event;
}

// The length goes into a single byte, hence the limit of 255.
bool putName(std::string& out, std::string_view name) {
    if (name.size() > 255) return false;
    out.push_back(static_cast<char>(name.size()));
    out.append(name);
    return true;
}

// The length takes two bytes, high one first: 300 bytes are announced as 1, 44 (1 * 256 + 44).
bool putValue(std::string& out, std::string_view value) {
    if (value.size() > 65535) return false;
    out.push_back(static_cast<char>(value.size() >> 8));
    out.push_back(static_cast<char>(value.size() & 0xff));
    out.append(value);
    return true;
}

// Floating-point numbers, null, objects and arrays have no text here, which makes the encoding
// fail.
std::optional<std::string> scalarText(const Message& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
    // Must come before the signed test, which is also true for unsigned numbers and would misread
    // those above the int64 range.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

// Appends as it goes, so on false `out` holds a partial encoding to be discarded. A member "a"
// with value "yes" becomes 3, 1, 'a', 0, 3, 'y', 'e', 's'.
bool encodeSection(std::string& out, const Message& section) {
    for (const auto& [key, value] : section.items()) {
        if (value.is_object()) {
            out.push_back(sectionStart);
            if (!putName(out, key) || !encodeSection(out, value)) return false;
            out.push_back(sectionEnd);
        } else if (value.is_array()) {
            out.push_back(listStart);
            if (!putName(out, key)) return false;
            for (const auto& item : value) {
                const auto text = scalarText(item);
                out.push_back(listItem);
                if (!text || !putValue(out, *text)) return false;
            }
            out.push_back(listEnd);
        } else {
            const auto text = scalarText(value);
            out.push_back(keyValue);
            if (!text || !putName(out, key) || !putValue(out, *text)) return false;
        }
    }
    return true;
}

class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool atEnd() const { return pos_ == data_.size(); }
    // The cast to unsigned matters for lengths: a raw char of 200 could be negative where char is
    // signed.
    std::optional<std::uint8_t> byte() {
        if (pos_ >= data_.size()) return std::nullopt;
        return static_cast<std::uint8_t>(data_[pos_++]);
    }
    std::optional<std::string> bytes(std::size_t n) {
        // `pos_` never passes the size, so the subtraction cannot wrap; comparing `pos_ + n` is
        // not needed.
        if (data_.size() - pos_ < n) return std::nullopt;
        std::string out(data_.substr(pos_, n));
        pos_ += n;
        return out;
    }
    std::optional<std::string> name() {
        const auto length = byte();
        if (!length) return std::nullopt;
        return bytes(*length);
    }
    std::optional<std::string> value() {
        const auto high = byte();
        const auto low = byte();
        if (!high || !low) return std::nullopt;
        return bytes(static_cast<std::size_t>(*high) << 8 | *low);
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Reads elements into `into` until the matching section end (or the end of the data at the top level).
bool decodeSection(Reader& reader, Message& into, int depth) {
    // Bounds the recursion that the input controls: the top level is 0, and a section nested 65
    // deep is refused.
    if (depth > 64) return false;
    while (!reader.atEnd()) {
        const auto element = reader.byte();
        switch (*element) {
            case sectionStart: {
                const auto key = reader.name();
                if (!key) return false;
                Message section = Message::object();
                if (!decodeSection(reader, section, depth + 1)) return false;
                // A repeated key replaces the earlier value.
                into[*key] = std::move(section);
                break;
            }
            case sectionEnd:
                // An end tag at the top level closes nothing, so it is an error.
                return depth > 0;
            case keyValue: {
                const auto key = reader.name();
                if (!key) return false;
                const auto value = reader.value();
                if (!value) return false;
                into[*key] = *value;
                break;
            }
            case listStart: {
                const auto key = reader.name();
                if (!key) return false;
                Message list = Message::array();
                for (;;) {
                    const auto item = reader.byte();
                    if (!item) return false;
                    if (*item == listEnd) break;
                    if (*item != listItem) return false;
                    const auto value = reader.value();
                    if (!value) return false;
                    list.push_back(*value);
                }
                into[*key] = std::move(list);
                break;
            }
            default:
                return false;
        }
    }
    // Running out of data is a proper end only at the top level; deeper, a section was left open.
    return depth == 0;
}

}  // namespace

std::optional<std::string> encodePacket(const Packet& packet) {
    std::string out;
    out.push_back(static_cast<char>(packet.type));
    if (isNamed(packet.type) && !putName(out, packet.name)) return std::nullopt;
    if (!packet.message.is_object() || !encodeSection(out, packet.message)) return std::nullopt;
    return out;
}

std::optional<Packet> decodePacket(std::string_view payload) {
    Reader reader(payload);
    const auto type = reader.byte();
    // Checked before the cast, so only declared enumerators result; this relies on `event` being
    // the highest value.
    if (!type || *type > static_cast<std::uint8_t>(PacketType::event)) return std::nullopt;
    Packet packet;
    packet.type = static_cast<PacketType>(*type);
    if (isNamed(packet.type)) {
        auto name = reader.name();
        if (!name) return std::nullopt;
        packet.name = std::move(*name);
    }
    // No elements after the header is valid and leaves an empty object.
    if (!decodeSection(reader, packet.message, 0)) return std::nullopt;
    return packet;
}

}  // namespace hv::vici
