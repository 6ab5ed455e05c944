#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/model/DedicatedIP.h"

namespace hv {

// Why a dedicated-IP call failed.
enum class DipError : int {
    noTokenAvailable = 0,
    urlBadSemantic = 1,
    tokensJsonEncodingFailed = 2,
    updateCallFailed = 3,
    candidateCallFailed = 4,
    parsingError = 5,
    unexspectedResponse = 6,
    rateLimited = 7,
};

// One address change reported by a refresh.
struct DipIpChange {
    std::string previousIp;
    std::string newIp;
    bool operator==(const DipIpChange&) const = default;
};

using DedicatedIPList = std::vector<std::shared_ptr<api::DedicatedIP>>;

// The dedicated-IP token calls the store makes; the API client implements them. Completions may run on
// any thread and are called exactly once.
class DedicatedIPsService {
  public:
    using UpdateResult = std::variant<std::vector<DipIpChange>, DipError>;

    virtual ~DedicatedIPsService() = default;
    // Refreshes every record of the list in place and reports the records whose address changed; an empty
    // list succeeds at once with no changes.
    virtual void update(const DedicatedIPList& list, std::function<void(UpdateResult)> completion) = 0;
    // Renews the token of the list's first record (noTokenAvailable for an empty list).
    virtual void prolong(const DedicatedIPList& list,
                         std::function<void(std::optional<DipError>)> completion) = 0;
};

}  // namespace hv
