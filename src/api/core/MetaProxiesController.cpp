/*
 * Keeps a per-country list of proxy addresses in the user defaults and hands out the nearest ones
 * in turn. Construction loads the list, falling back to the built-in one, measures and sorts by
 * distance, then flattens the front into the selection that tryNextServer() walks. A refresh
 * decodes the service's answer and, when it counts as changed, replaces and stores the list and
 * tells the observer, but leaves the selection alone. Stored, built-in and fetched lists all pass
 * through the same address filter.
 */
#include "api/core/MetaProxiesController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/core/ApiDeployment.h"
#include "api/core/ApiLog.h"
#include "api/core/DecodingError.h"
#include "api/core/Ipv4Literal.h"
#include "log/LogScrubber.h"
#include "platform/UserDefaults.h"

namespace hv::api {
namespace {

void logDebug(const std::string& text, std::source_location where = std::source_location::current()) {
    logAt(log::LogLevel::debug, text, where);
}

// Keeps the IPv4 literals, sorted as text (so "10.0.0.2" comes before "9.0.0.1").
template <class JsonArray>
std::vector<std::string> addresses(const std::string& country, const JsonArray& values) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        // A value that is not a string rejects the whole list by throwing, while a string that is
        // not an IPv4 literal costs only that one entry.
        if (!value.is_string()) throw DecodingError{DecodingError::Kind::typeMismatch, country, "not a text"};
        std::string address = value.template get<std::string>();
        if (isIPv4Literal(address)) {
            out.push_back(std::move(address));
        } else {
            logDebug("MetaProxy dropped, not an IPv4 address: " + country + " " + address);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A template so that the iteration order of the JSON type passed in becomes the order of the list.
// Distances start at 0 because only the constructor knows the user's location.
template <class JsonObject>
std::vector<MetaProxiesController::MetaProxy> listFromObject(const JsonObject& object) {
    if (!object.is_object()) throw DecodingError{DecodingError::Kind::typeMismatch, "", "not an object"};
    std::vector<MetaProxiesController::MetaProxy> list;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_array())
            throw DecodingError{DecodingError::Kind::typeMismatch, it.key(), "not an array"};
        list.push_back({it.key(), addresses(it.key(), it.value()), 0});
    }
    return list;
}

// Distances that are not numbers sort after every number.
double sortKey(double distance) {
    // NaN compares false with everything, which would break the strict weak ordering that the sort
    // requires. Mapping it to infinity puts it level with unknown countries.
    return std::isnan(distance) ? std::numeric_limits<double>::infinity() : distance;
}

}  // namespace

MetaProxiesController::MetaProxy MetaProxiesController::MetaProxy::fromJson(const Json& value) {
    const Json& entry = json::object(value, "MetaProxy");
    const Json& servers = json::required(entry, "servers");
    if (!servers.is_array())
        throw DecodingError{DecodingError::Kind::typeMismatch, "servers", "not an array"};
    const std::string country = json::requiredString(entry, "countryCode");
    return {country, addresses(country, servers), 0};
}

// The distance is left out because it depends on the user's country and is worked out again at
// each construction.
OrderedJson MetaProxiesController::MetaProxy::toJson() const {
    OrderedJson out;
    out["countryCode"] = countryCode;
    out["servers"] = servers;
    return out;
}

MetaProxiesController::MetaProxiesController(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode,
                                             std::weak_ptr<MetaProxiesUpdater> updater)
    : MetaProxiesController(std::move(apiUrl), std::move(countryCode), std::move(updater),
                            UserDefaults::standard()) {}

MetaProxiesController::MetaProxiesController(std::shared_ptr<ApiUrl> apiUrl, std::string countryCode,
                                             std::weak_ptr<MetaProxiesUpdater> updater,
                                             UserDefaults& defaults)
    : defaults_(defaults),
      apiUrl_(std::move(apiUrl)),
      countryCode_(std::move(countryCode)),
      updater_(std::move(updater)),
      countryLocations_(CountryLocation::builtIn()) {
    // The order matters: distances need the loaded list, sorting needs the distances, and
    // selectServers() takes addresses in sorted order.
    load();
    const auto user = CountryLocation::find(countryLocations_, countryCode_);
    for (auto& proxy : metaProxies_) {
        const auto location = CountryLocation::find(countryLocations_, proxy.countryCode);
        // An unknown country on either side is farther than every known one.
        proxy.distance = user && location ? CountryLocation::distance(*user, *location)
                                          : std::numeric_limits<double>::infinity();
    }
    // Stable, so equal distances keep their loaded order. If the user's own country is unknown,
    // every distance is infinite and the whole list stays as loaded.
    std::stable_sort(metaProxies_.begin(), metaProxies_.end(), [](const MetaProxy& a, const MetaProxy& b) {
        return sortKey(a.distance) < sortKey(b.distance);
    });
    selectServers();
}

std::vector<std::string> MetaProxiesController::trustedHosts() const {
    std::vector<std::string> hosts = selectedServers_;
    // An unset URL adds an empty string, so the result always ends with two host entries, API
    // first.
    hosts.push_back(apiUrl_->api() ? apiUrl_->api()->host() : std::string());
    hosts.push_back(apiUrl_->dipApi() ? apiUrl_->dipApi()->host() : std::string());
    return hosts;
}

bool MetaProxiesController::tryNextServer() {
    // currentServers_ holds what is left of the rotation: no value means not started, an empty
    // vector means used up. With A and B selected, the calls give A, then B, then false, which
    // resets it, then A again. With nothing selected, every call returns false.
    if (!currentServers_) currentServers_ = selectedServers_;
    if (currentServers_->empty()) currentServers_.reset();
    if (currentServers_) {
        currentServer_ = currentServers_->front();
        currentServers_->erase(currentServers_->begin());
    } else {
        currentServer_.reset();
    }
    logDebug("New MetaProxy is: " + currentServer_.value_or("none"));
    return currentServer_.has_value();
}

void MetaProxiesController::selectServers() {
    currentServer_.reset();
    selectedServers_.clear();
    for (const auto& proxy : metaProxies_) {
        for (const auto& server : proxy.servers) {
            // Checked before each push, so the selection may stop partway through a country.
            // Countries with 4 and 8 addresses give 4 from the first and 6 from the second.
            if (selectedServers_.size() == selectionSize) return;
            selectedServers_.push_back(server);
        }
    }
}

void MetaProxiesController::update(std::function<void()> completion) {
    // If the updater no longer exists, nothing is fetched and the completion is not called.
    // Otherwise it runs after handleUpdate(), even when the answer was missing or unreadable.
    auto updater = updater_.lock();
    if (!updater) return;
    updater->getProxies(
        [self = shared_from_this(), completion = std::move(completion)](std::optional<std::string> data) {
            self->handleUpdate(data);
            if (completion) completion();
        });
}

void MetaProxiesController::handleUpdate(const std::optional<std::string>& data) {
    // A missing answer, like an undecodable one below, leaves the current and stored lists
    // untouched.
    if (!data) {
        logDebug("API request recived an unexpected response");
        return;
    }
    std::string error;
    auto fresh = decodeList(*data, &error);
    if (!fresh) {
        logDebug("MetaProxy update call response parsing error " + error);
        return;
    }
    bool unchanged = fresh->size() == metaProxies_.size();
    for (size_t i = 0; unchanged && i < fresh->size(); ++i) {
        const auto& current = metaProxies_[i];
        const auto& next = (*fresh)[i];
        unchanged = current.countryCode == next.countryCode &&
                    std::all_of(current.servers.begin(), current.servers.end(), [&](const std::string& s) {
                        return std::find(next.servers.begin(), next.servers.end(), s) != next.servers.end();
                    });
    }
    if (unchanged) return;
    // The new entries are in answer order with distance 0, and selectedServers_ still holds the
    // old addresses. Saving comes before the notice, so an observer that builds a new controller
    // loads the new list.
    metaProxies_ = std::move(*fresh);
    save();
    if (auto observer = observer_.lock()) observer->metaProxiesDidChange();
}

void MetaProxiesController::save() {
    HV_API_LOG_VERBOSE("save()");
    // Removing the key instead of storing an empty array leaves the next load() to start from the
    // built-in list.
    if (metaProxies_.empty()) {
        defaults_.remove(storageKey);
        return;
    }
    Json stored = Json::array();
    for (const auto& proxy : metaProxies_) stored.push_back(Json(proxy.toJson()));
    defaults_.set(storageKey, std::move(stored));
}

void MetaProxiesController::load() {
    if (auto stored = defaults_.object(storageKey); stored && stored->is_array()) {
        try {
            // Filled separately so that an entry that throws halfway leaves metaProxies_ as it
            // was, not partly loaded.
            std::vector<MetaProxy> list;
            for (const auto& entry : *stored) list.push_back(MetaProxy::fromJson(entry));
            metaProxies_ = std::move(list);
        } catch (const DecodingError&) {
            // An unreadable stored list is ignored; the built-in list takes its place below.
        } catch (const Json::exception&) {
        }
    }
    // Also reached when the stored array is empty or nothing is stored. The built-in list is saved
    // at once, so later loads read it from the defaults.
    if (metaProxies_.empty()) {
        metaProxies_ = defaultMetaProxies();
        save();
    }
}

std::vector<MetaProxiesController::MetaProxy> MetaProxiesController::defaultMetaProxies() {
    // Goes through the same decoder as a service answer, so the address filter applies here too. A
    // built-in text that fails to decode gives an empty list.
    auto list = decodeList(ApiDeployment::defaultMetaProxies());
    if (!list) return {};
    std::sort(list->begin(), list->end(),
              [](const MetaProxy& a, const MetaProxy& b) { return a.countryCode < b.countryCode; });
    return *list;
}

std::optional<std::vector<MetaProxiesController::MetaProxy>> MetaProxiesController::decodeList(
    const std::string& text, std::string* error) {
    try {
        // The ordered type keeps the keys as the answer lists them, whereas plain Json would sort
        // them by name.
        return listFromObject(OrderedJson::parse(text));
    } catch (const DecodingError& e) {
        // The path, when there is one, is added in brackets so the log shows which entry failed.
        // Callers that pass no error pointer just get no value.
        if (error) *error = e.description + (e.codingPath.empty() ? "" : " (" + e.codingPath + ")");
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

}  // namespace hv::api
