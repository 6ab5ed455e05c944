/*
 * Translates calls and answers between C++ values and JSON frame payloads, with base64 for raw
 * bytes. JSON alone cannot tell text from bytes, so the selector table supplies the argument
 * types: encodeMessage looks up the signature to write the values, and decodeFrame looks it up
 * again to check and convert them. Replies name no selector, so decodeFrame can only check their
 * general shape; the caller matches the id to its request and then calls checkReply with that
 * request's entry. Frames that break these rules come back as a ProtocolError.
 */
#include "ipc/Message.h"

#include <nlohmann/json.hpp>

#include "log/LogScrubber.h"

namespace hv::ipc {
namespace {

using Json = nlohmann::json;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Json argumentToJson(const Argument& argument, ArgumentType type) {
    // Text and bytes share the std::string alternative, so only the signature can ask for base64
    // here; for the other types the held alternative decides the JSON form.
    if (type == ArgumentType::data) return base64Encode(std::get<std::string>(argument));
    return std::visit(
        [](const auto& value) -> Json {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else {
                return value;
            }
        },
        argument);
}

std::optional<Argument> argumentFromJson(const Json& json, ArgumentType type) {
    switch (type) {
        case ArgumentType::text:
            if (json.is_string()) return json.get<std::string>();
            break;
        case ArgumentType::optionalText:
            // An optional holding monostate means an accepted null, whereas std::nullopt at the
            // end means the value was refused.
            if (json.is_null()) return std::monostate{};
            if (json.is_string()) return json.get<std::string>();
            break;
        case ArgumentType::data:
            if (json.is_string()) {
                if (auto bytes = base64Decode(json.get_ref<const std::string&>())) return std::move(*bytes);
            }
            break;
        case ArgumentType::boolean:
            if (json.is_boolean()) return json.get<bool>();
            break;
        case ArgumentType::unsigned64:
            // The parser stores whole numbers without a sign as unsigned, so 7 passes while -7 and
            // 7.0 are refused.
            if (json.is_number_unsigned()) return json.get<std::uint64_t>();
            break;
    }
    return std::nullopt;
}

std::optional<std::vector<Argument>> argumentsFromJson(const Json& json,
                                                       const std::vector<ArgumentType>& types) {
    // The count must match exactly, which also keeps json[i] in range below.
    if (!json.is_array() || json.size() != types.size()) return std::nullopt;
    std::vector<Argument> arguments;
    for (std::size_t i = 0; i < types.size(); ++i) {
        auto argument = argumentFromJson(json[i], types[i]);
        if (!argument) return std::nullopt;
        arguments.push_back(std::move(*argument));
    }
    return arguments;
}

// Encoding a message whose arguments do not match its selector is a programming error of the sender; it is
// written as given and the receiver refuses it.
ArgumentType typeOf(const Argument& argument) {
    if (std::holds_alternative<bool>(argument)) return ArgumentType::boolean;
    if (std::holds_alternative<std::uint64_t>(argument)) return ArgumentType::unsigned64;
    if (std::holds_alternative<std::monostate>(argument)) return ArgumentType::optionalText;
    return ArgumentType::text;
}

}  // namespace

std::string encodeMessage(const Message& message) {
    const SelectorInfo* info = findSelector(message.selector);
    Json arguments = Json::array();
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        // An unknown selector, or an argument beyond the signature, falls back to the type of the
        // value itself, which sends a string as text.
        const ArgumentType type =
            info && i < info->arguments.size() ? info->arguments[i] : typeOf(message.arguments[i]);
        arguments.push_back(argumentToJson(message.arguments[i], type));
    }
    Json json{{"selector", message.selector}, {"arguments", std::move(arguments)}};
    if (message.requestId) json["id"] = *message.requestId;
    // Text may hold invalid UTF-8, on which dump throws by default; with replace, the bad bytes
    // become U+FFFD and the message can still be sent.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeReply(const Reply& reply) {
    Json arguments = Json::array();
    // A Reply does not know its selector, so a string goes out as plain text here, never as
    // base64.
    for (const auto& argument : reply.arguments)
        arguments.push_back(argumentToJson(argument, typeOf(argument)));
    return Json{{"reply", reply.requestId}, {"arguments", std::move(arguments)}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

std::variant<Message, Reply, ProtocolError> decodeFrame(std::string_view payload, Direction incoming) {
    const Json json = Json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return ProtocolError{"malformed frame"};

    // A frame with a reply member is taken as a reply even if it also has a selector, and the
    // direction plays no part.
    if (const auto reply = json.find("reply"); reply != json.end()) {
        const auto arguments = json.find("arguments");
        if (!reply->is_number_unsigned() || arguments == json.end() || !arguments->is_array()) {
            return ProtocolError{"malformed reply"};
        }
        Reply decoded{reply->get<std::uint64_t>(), {}};
        for (const auto& value : *arguments) {
            if (value.is_string()) {
                decoded.arguments.emplace_back(value.get<std::string>());
            } else if (value.is_null()) {
                decoded.arguments.emplace_back(std::monostate{});
            } else if (value.is_boolean()) {
                decoded.arguments.emplace_back(value.get<bool>());
            } else if (value.is_number_unsigned()) {
                decoded.arguments.emplace_back(value.get<std::uint64_t>());
            } else {
                // Negative numbers, fractions, arrays and objects have no matching Argument
                // alternative.
                return ProtocolError{"malformed reply"};
            }
        }
        return decoded;
    }

    const auto name = json.find("selector");
    if (name == json.end() || !name->is_string()) return ProtocolError{"frame without a selector"};
    const SelectorInfo* info = findSelector(name->get_ref<const std::string&>());
    // A selector that the other side implements is refused just like an unknown one. dump turns a
    // line break inside the name into the two characters \n, so it cannot split the log line.
    if (!info || info->direction != incoming) {
        // The name comes from the peer and ends up in a log line.
        return ProtocolError{"unknown selector " + obfuscateSensitiveData(name->dump(
                                                       -1, ' ', false, Json::error_handler_t::replace))};
    }

    Message message{std::string(info->name), {}, std::nullopt};
    const auto arguments = json.find("arguments");
    // The member is required even for a selector without arguments, which sends an empty array.
    auto decoded = arguments == json.end() ? std::nullopt : argumentsFromJson(*arguments, info->arguments);
    if (!decoded) return ProtocolError{"wrong arguments for " + message.selector};
    message.arguments = std::move(*decoded);

    const auto id = json.find("id");
    // For a one-way message an id in the frame is ignored and requestId stays empty.
    if (info->reply) {
        if (id == json.end() || !id->is_number_unsigned()) {
            return ProtocolError{"request without an id for " + message.selector};
        }
        message.requestId = id->get<std::uint64_t>();
    }
    return message;
}

std::optional<ProtocolError> checkReply(const Reply& reply, const SelectorInfo& request) {
    // A one-way selector has no reply type, so an answer to it is refused; a request takes exactly
    // one value.
    if (!request.reply || reply.arguments.size() != 1) return ProtocolError{"unexpected reply"};
    const Argument& value = reply.arguments.front();
    bool ok = false;
    switch (*request.reply) {
        case ArgumentType::text:
        // decodeFrame leaves reply strings as they arrived, so for data this checks only that a
        // string came, not that it is valid base64.
        case ArgumentType::data:
            ok = std::holds_alternative<std::string>(value);
            break;
        case ArgumentType::optionalText:
            ok = std::holds_alternative<std::string>(value) || std::holds_alternative<std::monostate>(value);
            break;
        case ArgumentType::boolean:
            ok = std::holds_alternative<bool>(value);
            break;
        case ArgumentType::unsigned64:
            ok = std::holds_alternative<std::uint64_t>(value);
            break;
    }
    if (!ok) return ProtocolError{"wrong reply type for " + std::string(request.name)};
    return std::nullopt;
}

std::string base64Encode(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts, a byte such as 0xFF could be a negative char, and its sign bits would
        // overwrite those of the other bytes.
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += alphabet[(v >> 6) & 63];
        text += alphabet[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // One byte left over gives two characters and two "=", two bytes give three and one. For
        // "M" (77), v is 77 << 16: its top six bits are 19, which is T, and the next six are 16,
        // which is Q, so the text is "TQ==".
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// Decoding is strict: whitespace, missing padding or one foreign character refuses the whole text.
// Empty text is a success and gives an empty string.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding counts only in the last group; an "=" in an earlier one reaches value() and is
        // refused as -1.
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // A single "=" must be the very last character, so "AB=C" is refused here.
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;
        int v[4];
        for (int k = 0; k < 4 - padding; ++k) {
            v[k] = value(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        for (int k = 4 - padding; k < 4; ++k) v[k] = 0;
        // "TQ==" gives 19 << 18 | 16 << 12, whose top byte is 76 + 1 = 77, the letter M; with a
        // padding of two, the lower two bytes are not written.
        const std::uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes += static_cast<char>((word >> 16) & 0xFF);
        if (padding < 2) bytes += static_cast<char>((word >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(word & 0xFF);
    }
    return bytes;
}

}  // namespace hv::ipc
