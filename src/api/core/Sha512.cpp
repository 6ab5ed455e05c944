/*
 * Hashes the text with OpenSSL's one-shot digest call and spells out the bytes in hexadecimal; a
 * failed digest gives an empty string.
 */
#include "api/core/Sha512.h"

#include <openssl/evp.h>

namespace hv::api {

std::string sha512Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 appends 'a', then '7'.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace hv::api
