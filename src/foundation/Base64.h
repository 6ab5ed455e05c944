#pragma once

#include <optional>
#include <string>

namespace hv {

// Standard base64 with padding: how byte values (images, property-list data) are kept in the preferences.
std::string base64Encode(const std::string& bytes);
// None for text that is not padded base64.
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace hv
