/*
 * Converts the start-up application record to a binary property list and back through libplist.
 * Both directions use the same three keys, so a change to a key or its type has to be made in
 * propertyList() and fromPropertyList() together.
 */
#include "foundation/SavedApplication.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace hv {

namespace {

using Node = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// None for a missing key or another type; text that is present but empty comes back as an empty
// string.
std::optional<std::string> stringValue(plist_t dict, const char* key) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

std::optional<std::string> dataValue(plist_t dict, const char* key) {
    const plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    char* value = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    // Built with the explicit length because image bytes may contain zeros.
    std::string out = value ? std::string(value, length) : std::string();
    std::free(value);
    return out;
}

}  // namespace

// Gives an empty string when libplist produces no bytes, which callers can take as failure. The
// dictionary takes ownership of the nodes set into it, so freeing dict frees them all.
std::string SavedApplication::propertyList() const {
    const Node dict(plist_new_dict(), &plist_free);
    plist_dict_set_item(dict.get(), "displayName", plist_new_string(displayName.c_str()));
    plist_dict_set_item(dict.get(), "bundleIdentifier", plist_new_string(bundleIdentifier.c_str()));
    // The icon is written even when empty, since reading requires the key to be present.
    plist_dict_set_item(dict.get(), "icon", plist_new_data(icon.data(), icon.size()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    std::string out = bytes ? std::string(bytes, length) : std::string();
    // The buffer was allocated by libplist and goes back through its own function once the bytes
    // are copied.
    plist_to_bin_free(bytes);
    return out;
}

std::optional<SavedApplication> SavedApplication::fromPropertyList(std::string_view propertyList) {
    // The parser's length is 32 bits wide; larger input is refused rather than truncated.
    if (propertyList.size() > UINT32_MAX) return std::nullopt;
    plist_t raw = nullptr;
    plist_from_memory(propertyList.data(), static_cast<uint32_t>(propertyList.size()), &raw);
    const Node root(raw, &plist_free);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    auto name = stringValue(root.get(), "displayName");
    auto identifier = stringValue(root.get(), "bundleIdentifier");
    auto icon = dataValue(root.get(), "icon");
    // All three must be present with the right type; their content is not checked, so empty values
    // are accepted.
    if (!name || !identifier || !icon) return std::nullopt;
    return SavedApplication{std::move(*name), std::move(*identifier), std::move(*icon)};
}

}  // namespace hv
