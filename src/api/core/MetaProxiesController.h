#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/core/ApiUrl.h"
#include "api/core/CountryLocation.h"
#include "api/core/JsonReading.h"

namespace hv {
class UserDefaults;
}

namespace hv::api {

// Fetches the meta-proxy list: the raw answer body, or none when nothing usable came back.
class MetaProxiesUpdater {
  public:
    virtual ~MetaProxiesUpdater() = default;
    virtual void getProxies(std::function<void(std::optional<std::string>)> completion) = 0;
};

// Told when a refresh stored a changed list.
class MetaProxiesObserver {
  public:
    virtual ~MetaProxiesObserver() = default;
    virtual void metaProxiesDidChange() = 0;
};

// The meta proxies the client falls back to when the API host cannot be reached: machines addressed by IPv4
// address that forward API requests and present certificates under the service's pinned root. The list is
// kept per country in the user defaults, ordered by distance from the user's country; the ten nearest
// addresses are the selection the status call rotates through.
//
// Only IPv4 literals are ever taken into the list, whether stored, built in or sent by the service: any other
// text would be contacted with the default trust evaluation and receive the account's credentials.
//
// No lock: created where the backend rebuilds its session and afterwards used on the main queue only.
class MetaProxiesController : public std::enable_shared_from_this<MetaProxiesController> {
  public:
    struct MetaProxy {
        std::string countryCode;           // "countryCode"
        std::vector<std::string> servers;  // "servers"
        double distance = 0;               // metres from the user's country; not stored

        // Entries that are not IPv4 literals are dropped; a value of another shape throws DecodingError.
        static MetaProxy fromJson(const Json& value);
        OrderedJson toJson() const;
    };

    static constexpr const char* storageKey = "Halvane.API.MetaProxies";
    static constexpr size_t selectionSize = 10;

    // Loads the stored list (or the built-in one), orders it by distance from `countryCode` and selects.
    // Use make_shared: a refresh keeps the controller alive until its answer is handled.
    MetaProxiesController(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode,
                          std::weak_ptr<MetaProxiesUpdater> updater, UserDefaults& defaults);
    MetaProxiesController(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode,
                          std::weak_ptr<MetaProxiesUpdater> updater);

    // The selected addresses in order, then the API host and the dedicated-IP host as configured.
    std::vector<std::string> trustedHosts() const;
    // Takes the next selected address into currentServer(); false (and no current server) once the rotation
    // is exhausted, after which the next call starts it again.
    bool tryNextServer();
    const std::optional<std::string>& currentServer() const { return currentServer_; }
    // Clears the current server and selects again from the list in its present order.
    void selectServers();
    // Refreshes the list from the service; the new list is used from the next construction on.
    void update(std::function<void()> completion = nullptr);
    void save();
    void load();

    const std::vector<MetaProxy>& metaProxies() const { return metaProxies_; }
    const std::vector<std::string>& selectedServers() const { return selectedServers_; }
    const std::vector<CountryLocation>& countryLocations() const { return countryLocations_; }
    const std::string& countryCode() const { return countryCode_; }
    const std::shared_ptr<ApiUrl>& apiUrl() const { return apiUrl_; }
    void setObserver(std::weak_ptr<MetaProxiesObserver> observer) { observer_ = std::move(observer); }

    // The built-in list: countries by code, each country's addresses in ascending text order.
    static std::vector<MetaProxy> defaultMetaProxies();
    // A list answer (JSON object from country code to address texts) in the answer's key order, addresses
    // sorted; none when the text is not of that shape (the reason in `error`).
    static std::optional<std::vector<MetaProxy>> decodeList(const std::string& text,
                                                            std::string* error = nullptr);

  private:
    void handleUpdate(const std::optional<std::string>& data);

    UserDefaults& defaults_;
    std::shared_ptr<ApiUrl> apiUrl_;
    std::string countryCode_;
    std::weak_ptr<MetaProxiesUpdater> updater_;
    std::weak_ptr<MetaProxiesObserver> observer_;
    std::vector<CountryLocation> countryLocations_;
    std::vector<MetaProxy> metaProxies_;
    std::vector<std::string> selectedServers_;
    std::optional<std::vector<std::string>> currentServers_;
    std::optional<std::string> currentServer_;
};

}  // namespace hv::api
