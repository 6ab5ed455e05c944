/*
 * Compares texts by the UTF-8 bytes of their NFC form, which ICU produces by way of its own UTF-16
 * strings. Pairs that are byte-equal or pure ASCII skip that conversion.
 */
#include "api/core/TextCompare.h"

#include <string>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace hv::api {
namespace {
bool isAscii(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}
}  // namespace

int canonicalCompare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order; ASCII is already normalised.
    if (isAscii(a) && isAscii(b)) return a.compare(b);
    // An "e" followed by U+0301 (65 CC 81) becomes U+00E9 (C3 A9), so it equals the composed
    // letter.
    return nfc(a).compare(nfc(b));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return canonicalCompare(a, b) == 0;
}

}  // namespace hv::api
