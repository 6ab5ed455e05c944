/*
 * Forwards the store's two dedicated-IP requests to the operations of the API layer and turns
 * their answers into the store's own types. The backend is looked up again for each request. The
 * callbacks capture only the completion, so they do not depend on this object being alive when the
 * answer arrives.
 */
#include "foundation/ApiDedicatedIPsService.h"

#include "api/core/API.h"

namespace hv::api {
namespace {

// The store's error values carry the same raw values.
hv::DipError toStore(DipError error) {
    return static_cast<hv::DipError>(static_cast<int>(error));
}

}  // namespace

API& ApiDedicatedIPsService::api() const {
    return api_ ? *api_ : API::shared();
}

void ApiDedicatedIPsService::update(const hv::DedicatedIPList& list,
                                    std::function<void(UpdateResult)> completion) {
    dedicatedIPs::update(list, api().api(), [completion](DipChangesResult result) {
        if (auto* error = std::get_if<DipError>(&result)) {
            completion(toStore(*error));
            return;
        }
        std::vector<hv::DipIpChange> changes;
        // Index 0 holds the address changes; it is read only once the error alternative is ruled
        // out.
        for (const auto& change : std::get<0>(result)) changes.push_back({change.previousIp, change.newIp});
        completion(std::move(changes));
    });
}

void ApiDedicatedIPsService::prolong(const hv::DedicatedIPList& list,
                                     std::function<void(std::optional<hv::DipError>)> completion) {
    dedicatedIPs::prolong(list, api().api(), [completion](DipRenewResult result) {
        // A renewal may be started without a completion; its outcome is then dropped.
        if (!completion) return;
        if (auto* error = std::get_if<DipError>(&result)) {
            completion(toStore(*error));
        } else {
            completion(std::nullopt);
        }
    });
}

}  // namespace hv::api
