#pragma once

#include <string>
#include <string_view>

namespace hv::log {

// Replaces every value registered with addMaskedSecret() by "OBFUSCATED". Returns false, leaving `out`
// untouched, when no registered value occurs in `text` (the common case, which copies nothing).
bool maskSecrets(std::string_view text, std::string& out);

}  // namespace hv::log
