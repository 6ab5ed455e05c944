#pragma once

#include <string>
#include <string_view>

namespace hv::log {

// Returns `text` with passwords, authorisation headers, OAuth parameters, tokens, keys and account fields
// replaced by "OBFUSCATED", and every value registered with addMaskedSecret() as well. Pure apart from that
// registry: safe on any thread, never fails (text it cannot read is returned as it came).
// Pass every message that may carry text from outside the program through it before logging.
std::string obfuscateSensitiveData(std::string_view text);

// Registers a value (a built-in secret, a token) that must never appear in a log line: from now on it is
// replaced by "OBFUSCATED" in every log record and every scrubbed text. Empty values are ignored.
void addMaskedSecret(std::string secret);

}  // namespace hv::log

namespace hv {
using log::obfuscateSensitiveData;
}  // namespace hv
