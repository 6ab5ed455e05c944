/*
 * Turns a stored favourites property list into cache keys. decode() parses the bytes with
 * libplist, then checks each record through the small typed readers above it, so a wrong type is
 * noticed before a value is used. The readers report failure through an empty optional, and
 * decode() passes such a failure on as an empty result for the whole list. Nodes taken out of the
 * tree still belong to it, so the owning root has to live until the last key has been built.
 */
#include "foundation/OldFavorites.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "foundation/LocationProtocol.h"

namespace hv::OldFavorites {
namespace {

using Node = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// The kinds of record: the best location, a country (or a service of one), a server.
enum class LocationType : int { smart = 0, country = 1, server = 2 };

// Gives none both for a missing key and for a node that is not an integer; the callers treat the
// two alike.
std::optional<std::int64_t> integer(plist_t dict, const char* key) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // Negative numbers arrive in two's complement.
    return static_cast<std::int64_t>(value);
}

// Absent: none; present but not text: a fault of the record.
std::optional<std::optional<std::string>> text(plist_t dict, const char* key, bool required) {
    // The outer optional says whether the record is valid, the inner one whether the text exists.
    // With no "name" key and required false the result is a filled outer optional around an empty
    // inner one; with required true it is an empty outer one.
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return required ? std::nullopt
                        : std::optional<std::optional<std::string>>(std::optional<std::string>());
    if (plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    // libplist hands out a copy of the text, which the caller has to free.
    std::free(value);
    return std::optional<std::string>(std::move(out));
}

// Checks only the type and lets a missing key pass; the value itself is not read.
bool optionalOfType(plist_t dict, const char* key, plist_type type) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node) return true;
    const auto actual = plist_get_node_type(node);
    // A whole number is a valid real.
    return actual == type || (type == PLIST_REAL && actual == PLIST_UINT);
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<std::vector<api::CacheId>> decode(std::string_view propertyList) {
    // plist_from_memory takes a 32-bit length, so longer input is refused before the cast could
    // cut it short.
    if (propertyList.empty() || propertyList.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(propertyList.data(), static_cast<std::uint32_t>(propertyList.size()), &raw);
    // When parsing fails, raw stays null and the check below returns none; a null pointer is not
    // passed to the deleter.
    const Node root(raw, &plist_free);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    const plist_t items = plist_dict_get_item(root.get(), "items");
    if (!items || plist_get_node_type(items) != PLIST_ARRAY) return std::nullopt;

    std::vector<api::CacheId> keys;
    const auto count = plist_array_get_size(items);
    for (std::uint32_t i = 0; i < count; ++i) {
        const plist_t record = plist_array_get_item(items, i);
        if (!record || plist_get_node_type(record) != PLIST_DICT) return std::nullopt;
        const auto id = integer(record, "id");
        const auto kind = integer(record, "kind");
        const auto serviceId = integer(record, "serviceId");
        const auto categoryRaw = integer(record, "category");
        const auto countryCode = text(record, "countryCode", true);
        const auto name = text(record, "name", false);
        // For name this tests the outer optional, so a record without a name passes and one with a
        // number as its name does not.
        if (!id || !kind || !serviceId || !categoryRaw || !countryCode || !name) return std::nullopt;
        // These values do not enter the key, but text of the wrong type here still fails the list.
        for (const char* key : {"iconName", "serviceName", "ip", "city"}) {
            if (!text(record, key, false)) return std::nullopt;
        }
        if (!optionalOfType(record, "latitude", PLIST_REAL) ||
            !optionalOfType(record, "longitude", PLIST_REAL))
            return std::nullopt;
        const auto category = locationCategoryFromRawValue(*categoryRaw);
        // The range test has to come before the cast to LocationType further down.
        if (!category || *kind < 0 || *kind > 2) return std::nullopt;

        // Both dereferences hold: the key was read as required, so an accepted record has the
        // inner text too.
        const auto& code = **countryCode;
        // Private servers are skipped only after the checks above, so a malformed private record
        // still fails the list.
        if (code == "AB") continue;
        if (*name && endsWith(**name, "(Private)")) continue;
        const auto group = locationGroup(*category);
        // A server is keyed by its number, anything else by country code and service: kind 2 with
        // id 57 gives {"57", group, 0}, kind 1 with code "DE" and serviceId 3 gives {"DE", group,
        // 3}.
        if (static_cast<LocationType>(*kind) == LocationType::server) {
            keys.push_back({std::to_string(*id), group, 0});
        } else {
            keys.push_back({code, group, *serviceId});
        }
    }
    return keys;
}

}  // namespace hv::OldFavorites
