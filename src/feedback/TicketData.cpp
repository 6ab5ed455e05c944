/*
 * Converts the ticket's enumerations to and from their texts and detects the language of the
 * message. TicketData runs the detection when it is built and again on each setMessage, so the
 * language fields follow the text. The reverse lookups compare against rawValue, which leaves one
 * table per enumeration to maintain.
 */
#include "feedback/TicketData.h"

#include <cld2/public/compact_lang_det.h>

#include <algorithm>
#include <cctype>

#include "feedback/Command.h"

namespace hv::feedback {

std::string_view rawValue(SupportedLanguage language) {
    // Indexed by the enumerator's number, so the order must match SupportedLanguage.
    static constexpr std::array<std::string_view, 4> codes = {"en", "de", "fr", "ro"};
    return codes[static_cast<size_t>(language)];
}

std::optional<SupportedLanguage> supportedLanguage(std::string_view code) {
    for (SupportedLanguage language : kAllSupportedLanguages) {
        if (rawValue(language) == code) return language;
    }
    return std::nullopt;
}

std::string_view rawValue(TicketType type) {
    static constexpr std::array<std::string_view, 3> names = {"Feedback", "Bug", "Suggestion"};
    return names[static_cast<size_t>(type)];
}

std::optional<TicketType> ticketType(std::string_view raw) {
    for (TicketType type : kAllTicketTypes) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::string_view zendeskValue(SupportedVpnProtocol protocol) {
    switch (protocol) {
        case SupportedVpnProtocol::auto_:
            return "auto";
        case SupportedVpnProtocol::ikev2:
            return "ike";
        case SupportedVpnProtocol::openvpn:
        // The transport is dropped here: TCP and the other OpenVPN case read the same in a ticket.
        case SupportedVpnProtocol::openvpn_tcp:
            return "openvpn";
        case SupportedVpnProtocol::wireguard:
            return "wireguard";
    }
    return {};
}

std::optional<std::string> dominantLanguage(const std::string& text) {
    // The detector reads UTF-8 only.
    const std::string utf8 = textFromBytes(text);
    bool reliable = false;
    // The true argument declares plain text, so anything in the message that looks like markup is
    // counted as text too. A guess the detector does not call reliable is dropped below.
    const CLD2::Language language =
        CLD2::DetectLanguage(utf8.data(), static_cast<int>(utf8.size()), true, &reliable);
    if (language == CLD2::UNKNOWN_LANGUAGE || !reliable) return std::nullopt;
    return std::string(CLD2::LanguageCode(language));
}

TicketData::TicketData(std::string email, std::string message, std::optional<std::string> name,
                       std::optional<std::string> subject, std::optional<TicketType> type,
                       std::optional<std::string> hvUserName, std::optional<std::int64_t> hvUserId,
                       SupportedVpnProtocol selectedVpnProtocol,
                       std::optional<SupportedVpnProtocol> lastUsedVpnProtocol, std::string environment)
    : email(std::move(email)),
      name(std::move(name)),
      subject(std::move(subject)),
      type(type),
      hvUserName(std::move(hvUserName)),
      hvUserId(hvUserId),
      selectedVpnProtocol(selectedVpnProtocol),
      lastUsedVpnProtocol(lastUsedVpnProtocol),
      message_(std::move(message)),
      environment_(std::move(environment)) {
    // Runs after the initialisers because it reads message_; the parameter of that name has been
    // moved from by now.
    detectLanguage();
}

void TicketData::setMessage(std::string message) {
    message_ = std::move(message);
    detectLanguage();
}

void TicketData::detectLanguage() {
    const auto code = dominantLanguage(message_);
    if (!code) return;
    detectedLanguage_ = *code;
    // detectedLanguage_ keeps the detector's spelling, while the lookup needs lower case. For
    // example, "de" sets both fields; a later "it" changes detectedLanguage_ to "it" but leaves
    // language at german.
    std::string lower = *code;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto supported = supportedLanguage(lower)) language = supported;
}

}  // namespace hv::feedback
