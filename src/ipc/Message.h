#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/Selector.h"

namespace hv::ipc {

// One argument value. Text and data are both std::string; the selector's signature says which, and data
// travels as base64.
using Argument = std::variant<std::monostate, bool, std::uint64_t, std::string>;

// A call of a selector. Only selectors with a reply carry a request id.
struct Message {
    std::string selector;
    std::vector<Argument> arguments;
    std::optional<std::uint64_t> requestId;
};

// The one answer to a request, matched by its id.
struct Reply {
    std::uint64_t requestId = 0;
    std::vector<Argument> arguments;
};

struct ProtocolError {
    std::string reason;
};

// Frame payloads: one JSON object each,
//   {"selector":"startVpnWith:","arguments":["<base64>"]}           one-way message
//   {"selector":"getVersionWithCompletion:","arguments":[],"id":7}   request
//   {"reply":7,"arguments":["29"]}                                   its reply
std::string encodeMessage(const Message& message);
std::string encodeReply(const Reply& reply);

// Decodes a frame received by the side that implements `incoming`; a message must name a selector of that
// side with arguments of the selector's types. Replies are checked against their request by the caller.
std::variant<Message, Reply, ProtocolError> decodeFrame(std::string_view payload, Direction incoming);

// Checks reply arguments against a selector's reply type.
std::optional<ProtocolError> checkReply(const Reply& reply, const SelectorInfo& request);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace hv::ipc
