#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::feedback {

enum class SupportedLanguage : int { english = 0, german, french, romanian };
inline constexpr std::array<SupportedLanguage, 4> kAllSupportedLanguages = {
    SupportedLanguage::english, SupportedLanguage::german, SupportedLanguage::french,
    SupportedLanguage::romanian};
std::string_view rawValue(SupportedLanguage language);  // "en", "de", "fr", "ro"
std::optional<SupportedLanguage> supportedLanguage(std::string_view code);

enum class TicketType : int { feedback = 0, bug, suggestion };
inline constexpr std::array<TicketType, 3> kAllTicketTypes = {TicketType::feedback, TicketType::bug,
                                                              TicketType::suggestion};
std::string_view rawValue(TicketType type);  // "Feedback", "Bug", "Suggestion"
std::optional<TicketType> ticketType(std::string_view raw);

enum class SupportedVpnProtocol : int { auto_ = 0, ikev2, openvpn, openvpn_tcp, wireguard };
// The help desk's text: "auto", "ike", "openvpn" (both OpenVPN cases), "wireguard".
std::string_view zendeskValue(SupportedVpnProtocol protocol);

struct FeedbackLanguage {
    std::string isoCode;
    bool isSupported() const { return supportedLanguage(isoCode).has_value(); }
};

// One custom field of a help-desk ticket.
struct CustomField {
    std::int64_t key = 0;
    std::string value;
    bool operator==(const CustomField&) const = default;
};

// The dominant language of a text as an ISO 639 code ("en", "de", "zh-Hant"), or none when the text is too
// short or mixed to tell.
std::optional<std::string> dominantLanguage(const std::string& text);

// A help-desk ticket: who writes, about what, in which language, and the technical context. Changing the
// message detects its language again.
class TicketData {
  public:
    TicketData(std::string email, std::string message, std::optional<std::string> name,
               std::optional<std::string> subject, std::optional<TicketType> type,
               std::optional<std::string> hvUserName, std::optional<std::int64_t> hvUserId,
               SupportedVpnProtocol selectedVpnProtocol,
               std::optional<SupportedVpnProtocol> lastUsedVpnProtocol, std::string environment);

    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> subject;
    std::optional<SupportedLanguage> language;
    std::optional<TicketType> type;
    std::optional<std::string> hvUserName;
    std::optional<std::int64_t> hvUserId;
    SupportedVpnProtocol selectedVpnProtocol;
    std::optional<SupportedVpnProtocol> lastUsedVpnProtocol;
    std::optional<std::string> csiCode;

    const std::string& message() const { return message_; }
    void setMessage(std::string message);
    const std::optional<std::string>& detectedLanguage() const { return detectedLanguage_; }
    const std::string& environment() const { return environment_; }

    // Sets detectedLanguage to the message's language, and language when that is a supported one; an
    // undetermined or unsupported language leaves the earlier values.
    void detectLanguage();
    bool hasSupportedLanguage() const { return language.has_value(); }
    static bool isLanguageDetectionAvailable() { return true; }

  private:
    std::string message_;
    std::optional<std::string> detectedLanguage_;
    std::string environment_;
};

}  // namespace hv::feedback
