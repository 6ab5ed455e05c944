/*
 * Keeps a list of dedicated IPs in step with one stored JSON secret and with the service's
 * answers. create() loads the stored list, and update() hands it to the service. A successful
 * answer reaches finishUpdate(), which saves the list, records address changes and rewrites the
 * credentials. renew() asks the service to prolong and then runs update() as well. Callbacks hold
 * only weak references and move to the main queue before they touch the list. Recorded changes
 * wait until showIpChanges() passes them on.
 */
#include "foundation/DedicatedIPs.h"

#include <algorithm>
#include <chrono>

#include "api/core/DecodingError.h"
#include "foundation/HVConstants.h"
#include "foundation/Keychain.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/secret/SecretStore.h"

namespace hv {
namespace {
// The lines of renew() name it as their function, like every other line of the store names its caller.
void logRenew(const std::string& message) {
    log::write(log::LogLevel::info, obfuscateSensitiveData(message), "renew()", __FILE__, __LINE__);
}
}  // namespace

std::shared_ptr<DedicatedIPs> DedicatedIPs::create(NotificationCenter& center, MainQueue* queue) {
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr has to own the
    // store because update() and renew() call weak_from_this().
    std::shared_ptr<DedicatedIPs> store(new DedicatedIPs(center, queue));
    store->load();
    return store;
}

DedicatedIPs::DedicatedIPs(NotificationCenter& center, MainQueue* queue) : center_(center), queue_(queue) {}

std::string DedicatedIPs::tokenAccount(const std::string& token) {
    return "dedicated_ip_" + token;
}

MainQueue& DedicatedIPs::queue() const {
    return queue_ ? *queue_ : MainQueue::shared();
}

void DedicatedIPs::onMain(std::function<void()> work) {
    if (queue().isCurrent()) {
        work();
    } else {
        queue().post(std::move(work));
    }
}

void DedicatedIPs::load() {
    dedicatedIPs_.clear();
    const auto item = SecretStore::shared().read(HVConstants::dipKeychainService, keychainKey);
    if (!item) return;
    const auto parsed = nlohmann::json::parse(item->secret, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text parses to a discarded value, which is not an array and
    // ends here too.
    if (!parsed.is_array()) return;
    // Filled aside and moved in only when complete: if the third of three entries fails to decode,
    // the first two are dropped as well.
    DedicatedIPList list;
    try {
        for (const auto& entry : parsed) list.push_back(api::DedicatedIP::fromJson(entry));
    } catch (const api::DecodingError&) {
        return;
    } catch (const nlohmann::json::exception&) {
        return;
    }
    dedicatedIPs_ = std::move(list);
}

void DedicatedIPs::save() {
    auto& store = SecretStore::shared();
    // load() reads a missing item as an empty list, so removing the item is how the empty state is
    // stored.
    if (dedicatedIPs_.empty()) {
        store.remove(HVConstants::dipKeychainService, keychainKey);
        return;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& record : dedicatedIPs_) list.push_back(record->toJson());
    std::string data;
    try {
        data = list.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // not UTF-8 somewhere: nothing to write
    }
    const auto status = store.write(
        {HVConstants::dipKeychainService, keychainKey, std::move(data), HVConstants::dipKeychainName, ""});
    if (!status.ok()) HV_LOG_ERROR("Keychain error: " + status.message);
}

void DedicatedIPs::update(Completion completion) {
    std::weak_ptr<DedicatedIPs> weak = weak_from_this();
    // May run on a service thread, so it only passes the result on. The store is locked again on
    // the main queue because it can be destroyed while the work waits there; the completion is
    // then not called.
    auto answered = [weak, completion](DedicatedIPsService::UpdateResult result) {
        auto self = weak.lock();
        if (!self) return;
        self->onMain([weak, completion, result = std::move(result)] {
            if (auto self = weak.lock()) self->finishUpdate(result, completion);
        });
    };
    if (service_) {
        service_->update(dedicatedIPs_, std::move(answered));
    } else {
        // Without a service the failure takes the same path. On the main queue onMain() runs it at
        // once, so the completion is called before the notification below is posted.
        answered(DipError::updateCallFailed);
    }
    center_.post(ChangedNotification);
}

void DedicatedIPs::finishUpdate(const DedicatedIPsService::UpdateResult& result,
                                const Completion& completion) {
    // A failed refresh stops before save(), leaving the stored item, the recorded changes and the
    // credentials as they were.
    if (const auto* error = std::get_if<DipError>(&result)) {
        if (completion) completion(*error);
        return;
    }
    const auto& changes = std::get<std::vector<DipIpChange>>(result);
    save();
    // Added to, not replaced: a change found earlier and not yet shown must still reach the user.
    changedIPs_.insert(changedIPs_.end(), changes.begin(), changes.end());
    // Each dedicated IP keeps its own credential item, written under its own token, so a changed address
    // reaches exactly the item of the dedicated IP that moved.
    for (const auto& record : dedicatedIPs_) {
        Keychain::setAccountPassword(HVConstants::dipTokenKeychainService, tokenAccount(record->token),
                                     record->ip);
    }
    if (completion) completion(std::nullopt);
}

void DedicatedIPs::renew() {
    std::weak_ptr<DedicatedIPs> weak = weak_from_this();
    auto answered = [weak](std::optional<DipError> error) {
        auto self = weak.lock();
        if (!self) return;
        // Only the weak pointer is captured, so a pending delay does not keep the store alive.
        self->queue().postAfter(std::chrono::seconds(1), [weak, error] {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                self->update();
                logRenew("DIPProlong renew call failed");
                return;
            }
            logRenew("DIPProlong renew call successful");
            self->update([](std::optional<DipError> updateError) {
                logRenew(updateError ? "DIPProlong update call failed" : "DIPProlong update call successful");
            });
        });
    };
    if (service_) {
        service_->prolong(dedicatedIPs_, std::move(answered));
    } else {
        answered(DipError::updateCallFailed);
    }
}

void DedicatedIPs::showIpChanges() {
    HV_LOG_VERBOSE("showIpChanges()");
    if (changedIPs_.empty()) return;
    // Emptied before the first alert, so a presenter that calls back into the store neither shows
    // a change twice nor alters the vector being walked.
    const auto changes = std::exchange(changedIPs_, {});
    for (const auto& change : changes) {
        if (presenter_) presenter_(change);
    }
}

void DedicatedIPs::remove(const std::string& token) {
    const auto found = std::find_if(dedicatedIPs_.begin(), dedicatedIPs_.end(),
                                    [&](const auto& record) { return record->token == token; });
    if (found != dedicatedIPs_.end()) {
        dedicatedIPs_.erase(found);
        save();
    }
    // Also for a record no longer listed: its credential must not outlive it.
    Keychain::remove(HVConstants::dipTokenKeychainService, tokenAccount(token));
}

}  // namespace hv
