#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback/FeedbackError.h"
#include "feedback/ReportText.h"
#include "feedback/TicketData.h"

namespace hv::feedback {

class FeedbackHttp;

// The help desk's identifiers of the ticket's custom fields, one table per brand.
struct ZendeskKeys {
    std::int64_t platformFieldId;
    std::int64_t osVersionFieldId;
    std::int64_t appVersionFieldId;
    std::int64_t appNameFieldId;
    std::int64_t userNameFieldId;
    std::int64_t nameFieldId;
    std::int64_t userIdFieldId;
    std::int64_t ticketTypeFieldId;
    std::int64_t languageFieldId;
    std::int64_t deviceModelFieldId;
    std::int64_t lastUsedProtocolFieldId;
    std::int64_t selectedProtocolFieldId;
    std::int64_t detectedLanguageFieldId;
    std::int64_t csiCodeFieldId;

    static const ZendeskKeys& forBrand(Brand brand);
};

// Files a ticket through the help desk's Requests API: one anonymous POST of a JSON "request" object to
// "<baseUrl>/api/v2/requests.json". The answer is handled and the completion called on the main queue; an
// address that does not parse completes at once on the calling thread.
class Zendesk {
  public:
    using Completion = std::function<void(std::optional<FeedbackError>)>;

    Zendesk(std::string baseUrl, Brand brand, std::shared_ptr<FeedbackHttp> http);

    const std::string baseUrl;
    const Brand brand;

    std::vector<CustomField> customFields(const TicketData& ticket) const;
    // "HV8_Live_1.5.3_<subject>"
    std::string subjectText(const TicketData& ticket) const;
    void createRequest(const TicketData& ticket, Completion completion);
    void createRequest(const std::string& name, const std::string& email, const std::string& subject,
                       const std::optional<std::string>& comment,
                       const std::optional<std::vector<CustomField>>& customFields, Completion completion);

    static std::string requestBody(const std::string& name, const std::string& email,
                                   const std::string& subject, const std::optional<std::string>& comment,
                                   const std::vector<CustomField>& customFields);

  private:
    std::shared_ptr<FeedbackHttp> http_;
};

}  // namespace hv::feedback
