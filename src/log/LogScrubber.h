#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::log {

// Returns `text` with passwords, authorisation headers, OAuth parameters, tokens, keys and account fields
// replaced by "OBFUSCATED", and every value registered with addMaskedSecret() as well. Pure apart from that
// registry: safe on any thread, never fails (text it cannot read is returned as it came).
// Pass every message that may carry text from outside the program through it before logging.
std::string obfuscateSensitiveData(std::string_view text);

// At most this many bytes of one text (an answer body) are scrubbed and logged.
inline constexpr std::size_t kLoggedTextLimit = 16 * 1024;

// obfuscateSensitiveData() of `text` when it fits in `limit` bytes. A longer text is cut after the last comma
// or line break within the limit, so that no value the scrubber masks is cut in two, and a note of the
// bytes left out follows; a text without such a break within the limit is left out whole.
std::string obfuscatedExcerpt(std::string_view text, std::size_t limit = kLoggedTextLimit);

// Registers a value (a built-in secret, a token) that must never appear in a log line: from now on it is
// replaced by "OBFUSCATED" in every log record and every scrubbed text. Empty values are ignored.
void addMaskedSecret(std::string secret);

}  // namespace hv::log

namespace hv {
using log::obfuscateSensitiveData;
}  // namespace hv
