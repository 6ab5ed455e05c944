#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::log {

// Replaces every value registered with addMaskedSecret() by "OBFUSCATED". Returns false, leaving `out`
// untouched, when no registered value occurs in `text` (the common case, which copies nothing).
bool maskSecrets(std::string_view text, std::string& out);

// Changes whenever a value is registered: a text scrubbed under another generation may show a value that
// is masked now.
std::uint64_t maskedSecretsGeneration();

// The start of the first registered value that begins before `cut` and ends after it, or `cut` when none
// does: cutting the text there leaves no part of a registered value behind.
std::size_t cutBeforeSecrets(std::string_view text, std::size_t cut);

}  // namespace hv::log
