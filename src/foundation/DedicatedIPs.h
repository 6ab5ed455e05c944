#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DedicatedIPsService.h"

namespace hv {

class MainQueue;
class NotificationCenter;

// The user's dedicated IPs, kept across launches as one secret-store item (service
// HVConstants::dipKeychainService, account "DedicatedIPs", the JSON list as secret), refreshed and renewed
// with the service. Each dedicated IP also has its own credential item (service
// HVConstants::dipTokenKeychainService, account "dedicated_ip_" + token, password its address) that the
// connection code uses.
//
// Used on the main queue; answers of the service arrive on any thread and are moved to the main queue
// before they touch the list.
class DedicatedIPs : public std::enable_shared_from_this<DedicatedIPs> {
  public:
    static constexpr const char* ChangedNotification = "DedicatedIPs.ChangedNotification";
    static constexpr const char* RemovedNotification = "DedicatedIPs.RemovedNotification";
    static constexpr const char* keychainKey = "DedicatedIPs";

    using Completion = std::function<void(std::optional<DipError>)>;
    using AlertPresenter = std::function<void(const DipIpChange&)>;

    // Reads the stored list; a missing item or undecodable data gives an empty list. `queue` null means
    // MainQueue::shared() at the time of use.
    static std::shared_ptr<DedicatedIPs> create(NotificationCenter& center, MainQueue* queue = nullptr);

    void setService(std::shared_ptr<DedicatedIPsService> service) { service_ = std::move(service); }
    // Shows one "Dedicated IP changed" alert (installed by the user interface).
    void setAlertPresenter(AlertPresenter presenter) { presenter_ = std::move(presenter); }

    const DedicatedIPList& dedicatedIPs() const { return dedicatedIPs_; }
    // The dedicated-IP screens replace the list and then call save().
    void setDedicatedIPs(DedicatedIPList list) { dedicatedIPs_ = std::move(list); }
    const std::vector<DipIpChange>& changedIPs() const { return changedIPs_; }

    // Writes the list, or removes the item when the list is empty.
    void save();
    // Refreshes the list with the service; posts ChangedNotification as soon as the refresh has started.
    // On success the list is saved, reported changes replace changedIPs, and every dedicated IP's own
    // credential item is written with its current address.
    void update(Completion completion = nullptr);
    // Renews the token with the service and one second after the answer refreshes the list, whatever
    // the renewal's outcome.
    void renew();
    // Shows one alert per recorded address change, in order, and forgets them.
    void showIpChanges();
    // Removes the dedicated IP with this token from the list and saves; deletes only its credential item
    // (also when the list no longer holds it).
    void remove(const std::string& token);

    // "dedicated_ip_" + token: the credential item's account.
    static std::string tokenAccount(const std::string& token);

  private:
    DedicatedIPs(NotificationCenter& center, MainQueue* queue);
    void load();
    MainQueue& queue() const;
    // Runs `work` now when already on the main queue, else posts it there.
    void onMain(std::function<void()> work);
    void finishUpdate(const DedicatedIPsService::UpdateResult& result, const Completion& completion);

    NotificationCenter& center_;
    MainQueue* queue_;
    std::shared_ptr<DedicatedIPsService> service_;
    AlertPresenter presenter_;
    DedicatedIPList dedicatedIPs_;
    std::vector<DipIpChange> changedIPs_;
};

}  // namespace hv
