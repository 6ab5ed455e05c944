#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv::vici {

// A message of strongSwan's VICI protocol as a tree: sections are objects, key/value pairs are strings
// (byte strings: a value may be binary, like a certificate's DER), lists are arrays of strings. Order of
// members is kept, as charon reads some of them in order.
using Message = nlohmann::ordered_json;

enum class PacketType : std::uint8_t {
    commandRequest = 0,
    commandResponse = 1,
    commandUnknown = 2,
    eventRegister = 3,
    eventUnregister = 4,
    eventConfirm = 5,
    eventUnknown = 6,
    event = 7,
};

struct Packet {
    PacketType type = PacketType::commandRequest;
    std::string name;  // for commandRequest, eventRegister, eventUnregister and event
    Message message = Message::object();
};

// The payload of one frame (without the 4-byte length). Numbers and booleans in the tree are written as
// decimal text and "yes"/"no". None when a name is longer than 255 bytes, a value longer than 65535 bytes,
// or the tree holds something VICI cannot carry (nested lists, null).
std::optional<std::string> encodePacket(const Packet& packet);
// None for anything malformed: unknown element or packet types, truncated lengths, unbalanced sections.
std::optional<Packet> decodePacket(std::string_view payload);

}  // namespace hv::vici
