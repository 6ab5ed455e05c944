#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/model/DipToken.h"

namespace hv {

// The API client's error, address-change and list types.
using DipError = api::DipError;
using DipIpChange = api::DipIpChange;
using DedicatedIPList = api::DedicatedIPList;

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
