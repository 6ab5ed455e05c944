#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/core/Date.h"
#include "api/model/DipToken.h"

namespace hv::api {

class ApiCommunicateable;

using DipChangesResult = std::variant<std::vector<DipIpChange>, DipError>;

// Operations on the user's list of dedicated IPs. The records are shared: a refresh changes them in place
// for every holder. Answers complete on the main queue, failures before sending at once on the caller's
// thread. Without a backend argument they use the current backend of API::shared().
namespace dedicatedIPs {

// Refreshes every record from the service and reports the address changes, in list order. An empty list
// succeeds at once without a request; a backend without dedicated-IP calls fails with updateCallFailed.
void update(const DedicatedIPList& list, std::function<void(DipChangesResult)> completion);
void update(const DedicatedIPList& list, const std::shared_ptr<ApiCommunicateable>& backend,
            std::function<void(DipChangesResult)> completion);

// Renews the first record's token (one request for the whole list).
void prolong(const DedicatedIPList& list, std::function<void(DipRenewResult)> completion = nullptr);
void prolong(const DedicatedIPList& list, const std::shared_ptr<ApiCommunicateable>& backend,
             std::function<void(DipRenewResult)> completion);

// Removes the first record with the same token.
void remove(DedicatedIPList& list, const DedicatedIP& record);

// The list as a JSON array of records ("expired_at" as seconds since 2001-01-01).
std::optional<std::string> jsonData(const DedicatedIPList& list);
// The same encoding, indented over several lines for reading; the encoder's error text when a record
// cannot be encoded. Carries the tokens: never log it unscrubbed.
std::string prettyPrinted(const DedicatedIPList& list);
// Empties the list; the records themselves stay with their other holders.
void removeAll(DedicatedIPList& list);

// Copies the answer into the records (the first answer record of each token counts) and reports changed
// addresses; records the answer no longer lists and that were still valid at `now` become expired.
std::vector<DipIpChange> apply(const DedicatedIPList& list,
                               const std::vector<std::shared_ptr<DedicatedIP>>& answer, Date now);

}  // namespace dedicatedIPs
}  // namespace hv::api
