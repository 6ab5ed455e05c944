#pragma once

#include <optional>
#include <string>

namespace hv {

// A new random (version 4) UUID in its canonical upper-case text form.
std::string randomUuidString();
// The canonical upper-case form of a UUID text (either case accepted); none when the text is no UUID.
std::optional<std::string> canonicalUuidString(const std::string& text);

}  // namespace hv
