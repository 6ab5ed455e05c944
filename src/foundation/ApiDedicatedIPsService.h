#pragma once

#include "api/model/DedicatedIPList.h"
#include "foundation/DedicatedIPsService.h"

namespace hv::api {

class API;

// The dedicated-IP store's service, answered by the dedicated-IP operations over the current backend of an
// API facade (API::shared() when none is given).
class ApiDedicatedIPsService final : public hv::DedicatedIPsService {
  public:
    explicit ApiDedicatedIPsService(API* api = nullptr) : api_(api) {}
    void update(const hv::DedicatedIPList& list, std::function<void(UpdateResult)> completion) override;
    void prolong(const hv::DedicatedIPList& list,
                 std::function<void(std::optional<hv::DipError>)> completion) override;

  private:
    API& api() const;

    API* api_;
};

}  // namespace hv::api
