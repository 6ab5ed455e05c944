#pragma once

#include "api/model/DedicatedIPList.h"
#include "foundation/DedicatedIPsService.h"

namespace hv::api {

// The dedicated-IP store's service, answered by the dedicated-IP operations over the current backend of
// API::shared().
class ApiDedicatedIPsService final : public hv::DedicatedIPsService {
  public:
    void update(const hv::DedicatedIPList& list, std::function<void(UpdateResult)> completion) override;
    void prolong(const hv::DedicatedIPList& list,
                 std::function<void(std::optional<hv::DipError>)> completion) override;
};

}  // namespace hv::api
