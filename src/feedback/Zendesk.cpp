/*
 * Turns a ticket into a JSON request for the help desk, posts it and judges the answer. The ticket
 * overload of createRequest derives the subject line and the brand's custom fields, then hands
 * plain values to the other overload, which builds the address and body and sends them. The answer
 * is decoded only to confirm that a request was created; nothing from it reaches the caller. The
 * completion gets no error on success and otherwise a zendeskError or decodingError.
 */
#include "feedback/Zendesk.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "feedback/Command.h"
#include "feedback/DeviceInfo.h"
#include "feedback/FeedbackHttp.h"
#include "feedback/UrlPath.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"

namespace hv::feedback {
namespace {

// The values bind by position, so both tables must follow the field order of ZendeskKeys; a
// swapped pair would still compile and put values under the wrong fields.
constexpr ZendeskKeys kHv{31582329,     360017892060, 30726789,     30846405,     30726829,
                          31535969,     30846585,     360007652373, 360007048479, 360017937379,
                          360017771039, 360017661920, 360019646579, 360018401179};
constexpr ZendeskKeys kQd{360006266078, 360014265437, 360006300517, 360006300537, 360006266438,
                          31535969,     360006265698, 360006300637, 360007048479, 360014265417,
                          360014264817, 360014205338, 360019646579, 360015948638};

std::string languageName(SupportedLanguage language) {
    switch (language) {
        case SupportedLanguage::english:
            return "english";
        case SupportedLanguage::german:
            return "german";
        case SupportedLanguage::french:
            return "french";
        case SupportedLanguage::romanian:
            return "romanian";
    }
    return {};
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A successful answer holds "request" with a text "subject" and integer "id" and "requester_id"; an answer
// whose "request" is missing or null decodes to none.
struct Decoded {
    bool hasRequest = false;
};

// Has three outcomes: none with error filled for an unreadable answer, hasRequest false for a
// readable one without a request, and hasRequest true. The caller reports the first two
// differently.
std::optional<Decoded> decodeWrapper(const std::string& body, std::string& error) {
    // With exceptions switched off, bad input gives a discarded value, which must be tested before
    // any other use.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        error = "The help desk's answer could not be read because it is not valid JSON.";
        return std::nullopt;
    }
    if (!json.is_object()) {
        error = "The help desk's answer could not be read because it is not a JSON object.";
        return std::nullopt;
    }
    auto request = json.find("request");
    if (request == json.end() || request->is_null()) return Decoded{false};
    if (!request->is_object()) {
        error = "The help desk's answer could not be read because \"request\" is not an object.";
        return std::nullopt;
    }
    auto check = [&](const char* key, bool ok) {
        if (!ok)
            error = std::string("The help desk's answer could not be read because \"request\" lacks \"") +
                    key + "\".";
        return ok;
    };
    // Each contains must come before the lookup, because operator[] on a const object requires the
    // key to exist. The chain stops at the first failure, so the error names one key. A wrong type
    // counts as lacking: an "id" of "12" in quotes fails.
    if (!check("subject", request->contains("subject") && (*request)["subject"].is_string()) ||
        !check("id", request->contains("id") && (*request)["id"].is_number_integer()) ||
        !check("requester_id",
               request->contains("requester_id") && (*request)["requester_id"].is_number_integer()))
        return std::nullopt;
    return Decoded{true};
}

}  // namespace

const ZendeskKeys& ZendeskKeys::forBrand(Brand brand) {
    // Both tables are constants with static storage, so the reference stays valid.
    return brand == Brand::qd ? kQd : kHv;
}

Zendesk::Zendesk(std::string baseUrl, Brand brand, std::shared_ptr<FeedbackHttp> http)
    : baseUrl(std::move(baseUrl)), brand(brand), http_(std::move(http)) {}

std::vector<CustomField> Zendesk::customFields(const TicketData& ticket) const {
    const ZendeskKeys& keys = ZendeskKeys::forBrand(brand);
    const BundleInfo& bundle = BundleInfo::main();
    // These ten fields go with every ticket, with a filler text where a value is missing. An empty
    // name also becomes "unknown", but an empty user name is sent as it is.
    std::vector<CustomField> fields = {
        {keys.appNameFieldId, bundle.name},
        {keys.appVersionFieldId, bundle.shortVersion},
        {keys.platformFieldId, "mac_os"},
        {keys.osVersionFieldId, DeviceInfo::operatingSystemVersionString()},
        {keys.ticketTypeFieldId, std::string(rawValue(ticket.type.value_or(TicketType::feedback)))},
        {keys.nameFieldId, ticket.name && !ticket.name->empty() ? *ticket.name : "unknown"},
        {keys.userNameFieldId, ticket.hvUserName.value_or("not logged in")},
        {keys.userIdFieldId, ticket.hvUserId ? std::to_string(*ticket.hvUserId) : "not logged in"},
        {keys.deviceModelFieldId, DeviceInfo::model().value_or("unknown")},
        {keys.selectedProtocolFieldId, std::string(zendeskValue(ticket.selectedVpnProtocol))},
    };
    // At most one language field is sent. A supported language goes by its English name, "german"
    // for instance; otherwise the detected code goes to its own field in capitals, so "zh-Hant" is
    // sent as "ZH-HANT".
    if (ticket.language) {
        fields.push_back({keys.languageFieldId, languageName(*ticket.language)});
    } else if (ticket.detectedLanguage()) {
        fields.push_back({keys.detectedLanguageFieldId, upper(*ticket.detectedLanguage())});
    }
    if (ticket.lastUsedVpnProtocol)
        fields.push_back(
            {keys.lastUsedProtocolFieldId, std::string(zendeskValue(*ticket.lastUsedVpnProtocol))});
    if (ticket.csiCode) fields.push_back({keys.csiCodeFieldId, *ticket.csiCode});
    return fields;
}

std::string Zendesk::subjectText(const TicketData& ticket) const {
    const std::string& version = BundleInfo::main().shortVersion;
    // For brand hv, environment "test", version 2.1 and subject "Login" this gives
    // "HV8_test_2.1_Login"; without version and subject it gives "HV8_test_unknown".
    std::string text = std::string(rawValue(brand)) + "_" + ticket.environment() + "_" +
                       (version.empty() ? std::string("unknown") : version);
    if (ticket.subject) text += "_" + *ticket.subject;
    return text;
}

void Zendesk::createRequest(const TicketData& ticket, Completion completion) {
    // The email stands in only when the name is unset; an empty name is passed on empty.
    createRequest(ticket.name.value_or(ticket.email), ticket.email, subjectText(ticket), ticket.message(),
                  customFields(ticket), std::move(completion));
}

std::string Zendesk::requestBody(const std::string& name, const std::string& email,
                                 const std::string& subject, const std::optional<std::string>& comment,
                                 const std::vector<CustomField>& customFields) {
    // Started as an array so that a ticket without custom fields sends [] and not null.
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    // The nested braces make one object per field: key 7 with value "x" becomes
    // {"id":7,"value":"x"}.
    for (const auto& field : customFields) fields.push_back({{"id", field.key}, {"value", field.value}});
    nlohmann::ordered_json request;
    request["requester"] = {{"name", name}, {"email", email}};
    request["subject"] = subject;
    request["comment"] = {{"body", comment.value_or("")}};
    request["custom_fields"] = fields;
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw on such user text.
    return nlohmann::ordered_json{{"request", request}}.dump(-1, ' ', false,
                                                             nlohmann::json::error_handler_t::replace);
}

void Zendesk::createRequest(const std::string& name, const std::string& email, const std::string& subject,
                            const std::optional<std::string>& comment,
                            const std::optional<std::vector<CustomField>>& customFields,
                            Completion completion) {
    // A base address with the path "/desk" gives "/desk/api/v2/requests.json".
    const auto url = appendingPathComponents(baseUrl, {"api", "v2", "requests.json"});
    if (!url) {
        const std::string message = "Zendesk create ticket error: zendesk url build failed";
        HV_LOG_ERROR("Zendesk Error: " + message);
        // This failure completes at once on the calling thread, before anything is sent.
        return completion(FeedbackError::zendesk(message));
    }
    HV_LOG_VERBOSE("Zendesk: Creating ticket");
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = *url;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body =
        requestBody(name, email, subject, comment, customFields.value_or(std::vector<CustomField>{}));
    // The callback captures the completion alone, neither this object nor the ticket: sendTicket
    // calls through a temporary Zendesk that is gone once the call returns.
    http_->applicationSession().send(std::move(request), [completion](HttpResponse response) {
        // A transport error and an empty body share one fixed message, so the cause does not reach
        // the caller.
        if (response.error || response.body.empty()) {
            const std::string message =
                "Zendesk create ticket error: Could not create ticket with these input parameters";
            HV_LOG_ERROR("Zendesk Error: " + message);
            return completion(FeedbackError::zendesk(message));
        }
        std::string decoderError;
        const auto decoded = decodeWrapper(response.body, decoderError);
        if (!decoded) {
            HV_LOG_ERROR(decoderError);
            return completion(FeedbackError::decoding(decoderError));
        }
        if (!decoded->hasRequest) {
            // If conversion to text changes the body, it was not clean text, and the message gives
            // its size instead, such as "512 bytes".
            const bool utf8 = textFromBytes(response.body) == response.body;
            const std::string message =
                "Zendesk create ticket error: Response: " +
                (utf8 ? response.body : std::to_string(response.body.size()) + " bytes");
            HV_LOG_ERROR("Zendesk Error: " + message);
            return completion(FeedbackError::zendesk(message));
        }
        completion(std::nullopt);
    });
}

}  // namespace hv::feedback
