/*
 * Serves the IKEv2 selectors and converts tunnel settings to and from JSON. isIkev2Selector tells
 * the general dispatch which messages belong here; dispatch then calls the relay and sends its
 * answer back under the request's id, or refuses when there is no relay. Encoding checks nothing,
 * while decoding accepts a tunnel only if every required field is present and within its limits
 * and no unknown field appears. It stops at the first failure and returns a text in place of the
 * tunnel.
 */
#include "ipc/Ikev2Relay.h"

#include <arpa/inet.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace hv::ipc {
namespace {

using Json = nlohmann::json;

// A new relay selector has to be added here as well as to the dispatch below, or isIkev2Selector
// will not route it to the relay.
constexpr std::string_view relaySelectors[] = {selector::ikev2Probe,         selector::ikev2Load,
                                               selector::ikev2Initiate,      selector::ikev2Terminate,
                                               selector::ikev2IsEstablished, selector::ikev2Watch};

// inet_pton returns 1 only for a numeric address, so host names are refused. The 16 bytes fit an
// IPv6 address, and an IPv4 one needs 4 of them.
bool isIpAddress(const std::string& text) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Printable ASCII without the characters charon's configuration syntax gives a meaning to.
bool isPlainText(const std::string& text, std::size_t maxSize) {
    // Starting above ' ' rules out spaces and control characters. Bytes of 0x80 and up fail
    // whether char is signed (negative) or unsigned (over 0x7f), so accented letters are refused
    // too.
    return !text.empty() && text.size() <= maxSize && std::all_of(text.begin(), text.end(), [](char c) {
        return c > ' ' && c < 0x7f && c != '"' && c != '\'' && c != '\\' && c != '{' && c != '}';
    });
}

// Lower-case letters, digits, '-' and '_' only: "aes256-sha256-modp2048" passes, while "AES256"
// fails, as does a comma-separated list.
bool isProposal(const std::string& text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

bool isIkev2Selector(std::string_view name) {
    return std::find(std::begin(relaySelectors), std::end(relaySelectors), name) != std::end(relaySelectors);
}

void dispatch(const Message& message, Ikev2RelayProtocol* relay,
              const std::function<void(Reply)>& sendReply) {
    const auto& s = message.selector;
    const auto& a = message.arguments;
    const std::uint64_t id = message.requestId.value_or(0);
    // Shared by the selectors that answer with an error text or none. It owns copies of sendReply
    // and id, so the relay may call it after dispatch has returned.
    const auto reply = [sendReply, id](std::optional<std::string> error) {
        sendReply(Reply{id, {error ? Argument(std::move(*error)) : Argument(std::monostate{})}});
    };
    if (!relay) {
        // This selector's reply is a boolean, so without a relay it answers false; the others can
        // carry the refusal as text.
        if (s == selector::ikev2IsEstablished) {
            sendReply(Reply{id, {false}});
        } else {
            reply("IKEv2 is not available in this helper");
        }
        return;
    }
    if (s == selector::ikev2Probe) {
        relay->probe(reply);
    } else if (s == selector::ikev2Load) {
        relay->load(std::get<std::string>(a[0]), reply);
    } else if (s == selector::ikev2Initiate) {
        relay->initiate(std::get<std::string>(a[0]), std::get<std::uint64_t>(a[1]), reply);
    } else if (s == selector::ikev2Terminate) {
        relay->terminate(std::get<std::string>(a[0]), std::get<std::uint64_t>(a[1]), reply);
    } else if (s == selector::ikev2IsEstablished) {
        relay->isEstablished(std::get<std::string>(a[0]), [sendReply, id](bool established) {
            sendReply(Reply{id, {established}});
        });
    } else if (s == selector::ikev2Watch) {
        relay->watch(reply);
    }
}

std::string encodeIkev2Tunnel(const Ikev2Tunnel& tunnel) {
    Json json = {{"name", tunnel.name},
                 {"serverAddress", tunnel.serverAddress},
                 {"remoteIdentifier", tunnel.remoteIdentifier},
                 {"localIdentifier", tunnel.localIdentifier},
                 {"eapIdentity", tunnel.eapIdentity},
                 {"eapSecret", tunnel.eapSecret},
                 {"ikeProposal", tunnel.ikeProposal},
                 {"espProposal", tunnel.espProposal},
                 {"dpdDelaySeconds", tunnel.dpdDelaySeconds},
                 {"includeAllNetworks", tunnel.includeAllNetworks},
                 {"excludeLocalNetworks", tunnel.excludeLocalNetworks}};
    // The key is left out when there is no MTU, because the decoder refuses an "mtu" that is
    // present but not an integer, null included.
    if (tunnel.mtu) json["mtu"] = *tunnel.mtu;
    return json.dump();
}

std::variant<Ikev2Tunnel, std::string> decodeIkev2Tunnel(std::string_view data) {
    // With exceptions turned off, malformed input gives a discarded value, which is not an object,
    // so the next check covers both bad syntax and JSON of another kind.
    const Json json = Json::parse(data, nullptr, false);
    if (!json.is_object()) return std::string("the tunnel is not a JSON object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Ikev2Tunnel tunnel;
    // Each row ties a required key to the member it fills and the check it must pass. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    const struct {
        const char* key;
        std::string* into;
        bool (*valid)(const std::string&);
    } texts[] = {
        {"name", &tunnel.name, [](const std::string& v) { return v == ikev2TunnelName; }},
        {"serverAddress", &tunnel.serverAddress, isIpAddress},
        {"remoteIdentifier", &tunnel.remoteIdentifier,
         [](const std::string& v) { return isPlainText(v, 255); }},
        {"localIdentifier", &tunnel.localIdentifier,
         [](const std::string& v) { return isPlainText(v, 255); }},
        {"eapIdentity", &tunnel.eapIdentity, [](const std::string& v) { return isPlainText(v, 255); }},
        // The secret goes to charon as a value, never into a configuration text: any bytes but NUL.
        {"eapSecret", &tunnel.eapSecret,
         [](const std::string& v) { return !v.empty() && v.size() <= 1024 && v.find('\0') == v.npos; }},
        {"ikeProposal", &tunnel.ikeProposal, isProposal},
        {"espProposal", &tunnel.espProposal, isProposal},
    };
    for (const auto& field : texts) {
        const auto value = text(field.key);
        // The error names the field but not its value, so a refused eapSecret does not end up in
        // the text.
        if (!value || !field.valid(*value)) return std::string("refused field ") + field.key;
        *field.into = *value;
    }
    for (const auto& key : json.items()) {
        // Has to list every key this function reads, the optional mtu included; a field added to
        // the encoder but not here would make the whole tunnel be refused.
        static const char* known[] = {"name",
                                      "serverAddress",
                                      "remoteIdentifier",
                                      "localIdentifier",
                                      "eapIdentity",
                                      "eapSecret",
                                      "ikeProposal",
                                      "espProposal",
                                      "dpdDelaySeconds",
                                      "includeAllNetworks",
                                      "excludeLocalNetworks",
                                      "mtu"};
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return key.key() == k; }) ==
            std::end(known)) {
            // A field of the client's own (an updown script, a path) has no place in the tunnel.
            return "refused field " + key.key().substr(0, 64);
        }
    }
    const auto dpd = json.find("dpdDelaySeconds");
    // The range is checked before the value is narrowed to int, so a huge number is refused and
    // not cut down. 0 and 3600 pass; 3601 and 30.0 do not, the latter for being a floating-point
    // number.
    if (dpd == json.end() || !dpd->is_number_integer() || *dpd < 0 || *dpd > 3600) {
        return std::string("refused field dpdDelaySeconds");
    }
    tunnel.dpdDelaySeconds = dpd->get<int>();
    for (const auto& [key, into] : {std::pair{"includeAllNetworks", &tunnel.includeAllNetworks},
                                    std::pair{"excludeLocalNetworks", &tunnel.excludeLocalNetworks}}) {
        const auto it = json.find(key);
        // Both flags are required and have no default here; 1 or "true" in place of a JSON boolean
        // is refused.
        if (it == json.end() || !it->is_boolean()) return std::string("refused field ") + key;
        *into = it->get<bool>();
    }
    if (const auto mtu = json.find("mtu"); mtu != json.end()) {
        // Absent is fine and leaves tunnel.mtu as it was; when present, 576 to 9000 inclusive is
        // accepted, so 1400 passes and 575 is refused.
        if (!mtu->is_number_integer() || *mtu < 576 || *mtu > 9000) return std::string("refused field mtu");
        tunnel.mtu = mtu->get<int>();
    }
    return tunnel;
}

}  // namespace hv::ipc
