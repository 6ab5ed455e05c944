/*
 * Holds favourite locations as a list of ids in memory and mirrors it to one user-defaults key.
 * The mutating methods edit the list and then call save(), which rewrites the whole stored value.
 * load() replaces the list from storage and falls back to two older formats when the current one
 * does not fit. For display, select() filters the ids by location group, the resolver turns them
 * into locations, and sortLocations() orders these with a predicate that need not be a strict
 * ordering.
 */
#include "foundation/Favorites.h"

#include <algorithm>
#include <unordered_set>

#include "api/core/DecodingError.h"
#include "api/core/TextCompare.h"
#include "foundation/Base64.h"
#include "foundation/OldFavorites.h"
#include "log/Log.h"
#include "log/LogScrubber.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace hv {
namespace {
constexpr const char* kKey = "favorites";

std::optional<LocationCategory> legacyCategory(const nlohmann::json& value) {
    // The position of a name is also its number, so "streaming" and 3 give the same category. The
    // names are matched exactly against stored text, so changing one makes lists that hold it
    // unreadable.
    static const char* names[] = {"smart", "general", "downloading", "streaming", "dedictatedIP"};
    if (value.is_number_integer()) {
        const auto raw = value.get<std::int64_t>();
        // The range is checked in 64 bits before the cast: 4294967296 is rejected here, while
        // narrowing it first could turn it into 0.
        if (raw >= 0 && raw <= 4) return static_cast<LocationCategory>(raw);
    } else if (value.is_string()) {
        for (int i = 0; i < 5; ++i) {
            if (value.get<std::string>() == names[i]) return static_cast<LocationCategory>(i);
        }
    }
    return std::nullopt;
}

// The legacy kind: smart, country or server.
std::optional<int> legacyKind(const nlohmann::json& value) {
    static const char* names[] = {"smart", "country", "server"};
    if (value.is_number_integer()) {
        const auto raw = value.get<std::int64_t>();
        if (raw >= 0 && raw <= 2) return static_cast<int>(raw);
    } else if (value.is_string()) {
        for (int i = 0; i < 3; ++i) {
            if (value.get<std::string>() == names[i]) return i;
        }
    }
    return std::nullopt;
}

// The favourites of the old list-of-locations form; none when it is not that form either.
std::optional<std::vector<api::CacheId>> decodeLegacy(const nlohmann::json& value) {
    // contains() has to come before value["items"], because operator[] on a const JSON object
    // requires the key to exist.
    if (!value.is_object() || !value.contains("items") || !value["items"].is_array()) return std::nullopt;
    std::vector<api::CacheId> converted;
    for (const auto& item : value["items"]) {
        if (!item.is_object()) return std::nullopt;
        const auto id = item.find("id");
        const auto serviceId = item.find("serviceId");
        const auto countryCode = item.find("countryCode");
        const auto kind = item.contains("kind") ? legacyKind(item["kind"]) : std::nullopt;
        const auto category = item.contains("category") ? legacyCategory(item["category"]) : std::nullopt;
        // One item with a missing or mistyped field rejects the whole list, so the caller never
        // receives one cut short by a bad item.
        if (id == item.end() || !id->is_number_integer() || serviceId == item.end() ||
            !serviceId->is_number_integer() || countryCode == item.end() || !countryCode->is_string() ||
            !kind || !category) {
            return std::nullopt;
        }
        // The name serves only the suffix test below, so an item without one, or with one that is
        // not text, is still converted.
        std::optional<std::string> name;
        if (const auto n = item.find("name"); n != item.end() && n->is_string()) name = n->get<std::string>();
        const auto code = countryCode->get<std::string>();
        const std::string_view privateSuffix = "(Private)";
        if (code == "AB") continue;
        // The length test protects the subtraction: for a name shorter than the suffix the
        // unsigned start position would wrap around and compare() would throw.
        if (name && name->size() >= privateSuffix.size() &&
            name->compare(name->size() - privateSuffix.size(), privateSuffix.size(), privateSuffix) == 0) {
            continue;
        }
        const auto group = locationGroup(*category);
        // A server is referenced by its own id, the other kinds by country code and service id.
        // With id 7, serviceId 3 and code "DE", kind 2 gives {"7", group, 0}, while kinds 0 and 1
        // give {"DE", group, 3}.
        if (*kind == 2) {
            converted.push_back({std::to_string(id->get<std::int64_t>()), group, 0});
        } else {
            converted.push_back({code, group, serviceId->get<std::int64_t>()});
        }
    }
    return converted;
}
}  // namespace

Favorites::Favorites(UserDefaults& defaults, NotificationCenter& center, LocationResolver* resolver)
    : defaults_(defaults), center_(center), resolver_(resolver) {}

std::vector<api::CacheId> Favorites::select(LocationCategory category) const {
    // Ids carry a group, not a category, so categories that locationGroup() maps to the same group
    // select the same favourites.
    const auto group = locationGroup(category);
    std::vector<api::CacheId> out;
    for (const auto& id : internalFavorites_) {
        if (id.group == group) out.push_back(id);
    }
    return out;
}

std::vector<api::CacheId> Favorites::all(LocationCategory category) const {
    HV_LOG_VERBOSE("all(for:)");
    return select(category);
}

bool Favorites::contains(const api::CacheId& cacheId) const {
    return std::find(internalFavorites_.begin(), internalFavorites_.end(), cacheId) !=
           internalFavorites_.end();
}

void Favorites::toggle(const api::CacheId& cacheId) {
    HV_LOG_VERBOSE("toggle(cacheId:)");
    if (contains(cacheId)) {
        remove(cacheId);
        save();
    } else {
        internalFavorites_.push_back(cacheId);
        save();
    }
}

void Favorites::add(const api::CacheId& cacheId) {
    HV_LOG_VERBOSE("add(cacheId:)");
    // An id already in the list is not added twice, but the save and both notifications still
    // follow.
    if (!contains(cacheId)) internalFavorites_.push_back(cacheId);
    save();
    center_.post(AddedNotification, &cacheId, {{"cacheId", cacheId}});
    center_.post(ChangedNotification);
}

void Favorites::add(const std::vector<api::CacheId>& cacheIds) {
    HV_LOG_VERBOSE("add(cacheIds:)");
    // The set drops duplicates within cacheIds as well as against the current list. Its iteration
    // order is unspecified, so the list does not keep its insertion order after this call.
    std::unordered_set<api::CacheId> set(internalFavorites_.begin(), internalFavorites_.end());
    set.insert(cacheIds.begin(), cacheIds.end());
    internalFavorites_.assign(set.begin(), set.end());
    save();
    center_.post(ChangedNotification);
}

void Favorites::remove(const api::CacheId& cacheId) {
    HV_LOG_DEBUG("remove(cacheId:)");
    // Erases every equal id. When none is found, the list is still saved and both notifications
    // are still posted.
    std::erase(internalFavorites_, cacheId);
    save();
    center_.post(RemovedNotification, &cacheId, {{"cacheId", cacheId}});
    center_.post(ChangedNotification);
}

void Favorites::remove(const std::vector<api::CacheId>& cacheIds) {
    HV_LOG_DEBUG("remove(cacheIds:)");
    std::erase_if(internalFavorites_, [&](const api::CacheId& id) {
        return std::find(cacheIds.begin(), cacheIds.end(), id) != cacheIds.end();
    });
    save();
    center_.post(ChangedNotification);
}

void Favorites::clear(const std::optional<std::vector<LocationCategory>>& categorys) {
    HV_LOG_DEBUG("clear(categorys:)");
    // No value means all favourites, whereas an empty vector matches no group and removes nothing.
    if (!categorys) {
        internalFavorites_.clear();
        save();
    } else {
        std::vector<api::LocationGroup> groups;
        for (auto category : *categorys) groups.push_back(locationGroup(category));
        // Collected in a vector of its own because remove() erases from internalFavorites_ while
        // it searches the ids it was given.
        std::vector<api::CacheId> matching;
        for (const auto& id : internalFavorites_) {
            if (std::find(groups.begin(), groups.end(), id.group) != groups.end()) matching.push_back(id);
        }
        remove(matching);
    }
    center_.post(ChangedNotification);
}

bool Favorites::isLocationOrderedBefore(const LocationProtocol& lhs, const LocationProtocol& rhs) {
    if (api::canonicalCompare(lhs.countryName(), rhs.countryName()) < 0) return true;
    // Reached when lhs does not have the earlier country name. Different titles end the comparison
    // here, so kind and server name decide only between equal titles.
    if (!api::canonicallyEqual(lhs.title(), rhs.title())) return false;
    using Kind = LocationProtocol::Kind;
    // Two countries with the same name and title are each before the other. std::sort requires a
    // strict weak ordering, so this predicate must not be passed to it.
    if (lhs.kind() == Kind::country || lhs.kind() == Kind::city) return true;
    if (rhs.kind() == Kind::country || rhs.kind() == Kind::city) return false;
    if (lhs.kind() == Kind::server && rhs.kind() == Kind::server) {
        const auto a = lhs.serverDisplayName();
        const auto b = rhs.serverDisplayName();
        // A missing display name on either side leaves the pair unordered, and the merge then
        // keeps the two as they stood.
        if (!a || !b || api::canonicallyEqual(*a, *b)) return false;
        return api::canonicalCompare(*a, *b) < 0;
    }
    return false;
}

void Favorites::sortLocations(std::vector<std::shared_ptr<LocationProtocol>>& locations) {
    // Bottom-up merge sort: every comparison is between two elements of the range, and each pass moves every
    // element exactly once, so any predicate gives a permutation of the input.
    std::vector<std::shared_ptr<LocationProtocol>> buffer(locations.size());
    // Sorted runs double in length with each pass. With 5 elements, width 1 merges pairs, width 2
    // merges the first four, and width 4 joins those four with the last one. std::min clips the
    // final run, which may have no right half and is then just moved across.
    for (std::size_t width = 1; width < locations.size(); width *= 2) {
        for (std::size_t start = 0; start < locations.size(); start += 2 * width) {
            const std::size_t middle = std::min(start + width, locations.size());
            const std::size_t end = std::min(start + 2 * width, locations.size());
            std::size_t i = start, j = middle, k = start;
            while (i < middle && j < end) {
                // Take from the right only when it is strictly before the left: keeps equal runs in order.
                if (isLocationOrderedBefore(*locations[j], *locations[i])) {
                    buffer[k++] = std::move(locations[j++]);
                } else {
                    buffer[k++] = std::move(locations[i++]);
                }
            }
            while (i < middle) buffer[k++] = std::move(locations[i++]);
            while (j < end) buffer[k++] = std::move(locations[j++]);
        }
        // The pass left moved-from pointers in locations, so the swap brings back the merged
        // result and turns the old storage into the next buffer. Both vectors have the same size
        // throughout.
        locations.swap(buffer);
    }
}

std::vector<std::shared_ptr<LocationProtocol>> Favorites::sortedLocations(LocationCategory category) {
    if (!resolver_) return {};
    auto locations = resolver_->locations(select(category));
    sortLocations(locations);
    return locations;
}

void Favorites::save() {
    HV_LOG_VERBOSE("save()");
    if (internalFavorites_.empty()) {
        defaults_.remove(kKey);
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    try {
        // dump() throws on text that is not valid UTF-8, so going through text brings the failure
        // up here, before set() is reached.
        for (const auto& id : internalFavorites_) list.push_back(nlohmann::json::parse(id.toJson().dump()));
    } catch (const nlohmann::json::exception& error) {
        // A reference whose text is not UTF-8 cannot be stored; the stored list keeps its last good state.
        HV_LOG_ERROR(obfuscateSensitiveData(std::string("favorites not saved: ") + error.what()));
        return;
    }
    defaults_.set(kKey, std::move(list));
}

void Favorites::load() {
    internalFavorites_.clear();
    const auto stored = defaults_.object(kKey);
    if (!stored) return;
    if (stored->is_array()) {
        try {
            // Gathered aside so that a bad entry leaves no partial list. After a failure control
            // falls through to the legacy readers, where decodeLegacy() refuses an array and the
            // favourites stay empty.
            std::vector<api::CacheId> ids;
            for (const auto& entry : *stored) ids.push_back(api::CacheId::fromJson(entry));
            internalFavorites_ = std::move(ids);
            return;
        } catch (const api::DecodingError&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    // Written by earlier versions; it keeps that form until the next save.
    std::optional<std::vector<api::CacheId>> legacy;
    if (stored->is_string()) {
        // Property-list data, kept as base64 text.
        if (const auto bytes = base64Decode(stored->get<std::string>()))
            legacy = OldFavorites::decode(*bytes);
    } else {
        legacy = decodeLegacy(*stored);
    }
    // The test is on the optional, not on its contents: a legacy list that converts to no ids
    // counts as read and logs no error.
    if (legacy) {
        internalFavorites_ = std::move(*legacy);
    } else {
        HV_LOG_ERROR("favorites not loaded: the stored list cannot be read");
    }
}

}  // namespace hv
