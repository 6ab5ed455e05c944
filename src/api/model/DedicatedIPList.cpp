/*
 * Keeps the user's dedicated IP records in step with the service and writes them as JSON. A
 * refresh collects the tokens, sends them through the backend and passes the answer to apply,
 * which edits the shared records in place and returns the address changes. Renewal sends a single
 * token and leaves the records as they are. Both calls rule out an empty list and an unsuitable
 * backend before sending.
 */
#include "api/model/DedicatedIPList.h"

#include "api/core/API.h"
#include "platform/Clock.h"

namespace hv::api::dedicatedIPs {
namespace {

// Gives null both for a null backend and for one that does not implement the dedicated-IP calls,
// so callers need just one check.
std::shared_ptr<DedicatedIPsUpdater> updaterOf(const std::shared_ptr<ApiCommunicateable>& backend) {
    return std::dynamic_pointer_cast<DedicatedIPsUpdater>(backend);
}

}  // namespace

std::vector<DipIpChange> apply(const DedicatedIPList& list,
                               const std::vector<std::shared_ptr<DedicatedIP>>& answer, Date now) {
    std::vector<DipIpChange> changes;
    for (const auto& record : list) {
        const auto match = std::find_if(answer.begin(), answer.end(),
                                        [&](const auto& fresh) { return fresh->token == record->token; });
        if (match != answer.end()) {
            const DedicatedIP& fresh = **match;
            // Compared before the fields are overwritten, as the old address is lost after that. A
            // record going from address A to B reports {A, B}; one whose address was empty gets B
            // without a report.
            if (!record->ip.empty() && record->ip != fresh.ip) changes.push_back({record->ip, fresh.ip});
            record->ip = fresh.ip;
            record->countryCode = fresh.countryCode;
            record->city = fresh.city;
            record->expireDate = fresh.expireDate;
        } else if (secondsSince1970(record->expireDate) != 0 && record->expireDate > now) {
            record->expireDate = distantPast();
        }
    }
    return changes;
}

void update(const DedicatedIPList& list, std::function<void(DipChangesResult)> completion) {
    update(list, API::shared().api(), std::move(completion));
}

void update(const DedicatedIPList& list, const std::shared_ptr<ApiCommunicateable>& backend,
            std::function<void(DipChangesResult)> completion) {
    // Unlike in prolong, completion is called without a test for null, so it must hold a function.
    if (list.empty()) {
        completion(std::vector<DipIpChange>{});
        return;
    }
    auto updater = updaterOf(backend);
    if (!updater) {
        completion(DipError::updateCallFailed);
        return;
    }
    DipTokenList tokens;
    for (const auto& record : list) tokens.tokens.push_back({record->token});
    // The list is captured by value, which keeps the records alive until the answer comes. A
    // record removed from the caller's list in the meantime is still updated.
    updater->update(tokens, [list, completion](DipUpdateResult result) {
        if (auto* error = std::get_if<DipError>(&result)) {
            completion(*error);
            return;
        }
        // The time is read when the answer arrives, so a record that ran out while waiting is
        // judged by its state at that point.
        completion(apply(list, std::get<0>(result), dateNow(Clock::system())));
    });
}

void prolong(const DedicatedIPList& list, std::function<void(DipRenewResult)> completion) {
    prolong(list, API::shared().api(), std::move(completion));
}

void prolong(const DedicatedIPList& list, const std::shared_ptr<ApiCommunicateable>& backend,
             std::function<void(DipRenewResult)> completion) {
    // Captures completion by reference and so may only be used before this function returns, and
    // before the move in the last line.
    auto call = [&completion](DipRenewResult result) {
        if (completion) completion(result);
    };
    if (list.empty()) {
        call(DipError::noTokenAvailable);
        return;
    }
    auto updater = updaterOf(backend);
    if (!updater) {
        call(DipError::updateCallFailed);
        return;
    }
    updater->renew(list.front()->token, std::move(completion));
}

void remove(DedicatedIPList& list, const DedicatedIP& record) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& entry) { return entry->token == record.token; });
    // The record passed in may be an element of this list; it is not read after the erase.
    if (found != list.end()) list.erase(found);
}

std::optional<std::string> jsonData(const DedicatedIPList& list) {
    try {
        OrderedJson array = OrderedJson::array();
        for (const auto& record : list) array.push_back(record->toJson());
        return array.dump();
    } catch (const OrderedJson::exception&) {
        // A string that is not valid UTF-8 makes the whole list unavailable, not just its record.
        return std::nullopt;
    }
}

std::string prettyPrinted(const DedicatedIPList& list) {
    try {
        OrderedJson array = OrderedJson::array();
        for (const auto& record : list) array.push_back(record->toJson());
        return array.dump(2);
    } catch (const OrderedJson::exception& error) {
        return error.what();
    }
}

void removeAll(DedicatedIPList& list) {
    list.clear();
}

}  // namespace hv::api::dedicatedIPs
