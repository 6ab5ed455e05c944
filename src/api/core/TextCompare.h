#pragma once

#include <string_view>

namespace hv::api {

// Text comparison of names and keys: canonically equivalent texts (composed or decomposed accents) are equal;
// otherwise ordered by Unicode scalar values after normalisation (NFC). No locale, case-sensitive.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Negative, zero or positive.
int canonicalCompare(std::string_view a, std::string_view b);

}  // namespace hv::api
