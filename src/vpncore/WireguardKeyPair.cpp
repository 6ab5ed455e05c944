#include "vpncore/WireguardKeyPair.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace hv::vpncore {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Branch-free decoding of one base64 character (the scheme of wireguard-tools' key decoder): each range test
// yields an all-ones mask or zero, and the result is -1 for a character outside the alphabet.
int decodeBase64Char(int c) {
    // clang-format off
    return -1
        + ((((('A' - 1) - c) & (c - ('Z' + 1))) >> 8) & (c - 64))
        + ((((('a' - 1) - c) & (c - ('z' + 1))) >> 8) & (c - 70))
        + ((((('0' - 1) - c) & (c - ('9' + 1))) >> 8) & (c + 5))
        + ((((('+' - 1) - c) & (c - ('+' + 1))) >> 8) & 63)
        + ((((('/' - 1) - c) & (c - ('/' + 1))) >> 8) & 64);
    // clang-format on
}

// Four characters into 24 bits; negative when any of them is outside the alphabet (a -1 shifted left keeps
// the sign bit, and OR keeps it).
int decodeBase64Quad(std::string_view quad) {
    int value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        value |= decodeBase64Char(static_cast<unsigned char>(quad[i])) * (1 << (18 - 6 * i));
    }
    return value;
}

}  // namespace

std::optional<WireguardKey> WireguardKeyPair::publicKeyOf(const WireguardKey& privateKey) {
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()),
             EVP_PKEY_free);
    if (!key) return std::nullopt;
    WireguardKey publicKey{};
    std::size_t length = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) != 1 ||
        length != publicKey.size()) {
        return std::nullopt;
    }
    return publicKey;
}

std::optional<WireguardKeyPair> WireguardKeyPair::generate() {
    WireguardKeyPair pair;
    if (RAND_priv_bytes(pair.privateKey.data(), static_cast<int>(pair.privateKey.size())) != 1)
        return std::nullopt;
    // Stored clamped, as `wg genkey` writes it; X25519 clamps anyway, so the public key is the same.
    pair.privateKey[0] &= 248;
    pair.privateKey[31] = static_cast<std::uint8_t>((pair.privateKey[31] & 127) | 64);
    const auto publicKey = publicKeyOf(pair.privateKey);
    if (!publicKey) return std::nullopt;
    pair.publicKey = *publicKey;
    return pair;
}

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string keyToBase64(const WireguardKey& key) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<WireguardKey> keyFromBase64(std::string_view text) {
    if (text.size() != 44 || text[43] != '=') return std::nullopt;
    WireguardKey key{};
    int failure = 0;
    for (std::size_t i = 0; i < 40; i += 4) {
        const int value = decodeBase64Quad(text.substr(i, 4));
        failure |= static_cast<int>(static_cast<unsigned>(value) >> 31);
        key[i / 4 * 3] = static_cast<std::uint8_t>((value >> 16) & 0xff);
        key[i / 4 * 3 + 1] = static_cast<std::uint8_t>((value >> 8) & 0xff);
        key[i / 4 * 3 + 2] = static_cast<std::uint8_t>(value & 0xff);
    }
    // The last quad is "XYZ=": "A" in place of the padding adds no bits.
    const char last[4] = {text[40], text[41], text[42], 'A'};
    const int value = decodeBase64Quad(std::string_view(last, 4));
    // The low bits of the last character carry no key bits: a canonical key text has them clear.
    failure |= static_cast<int>(static_cast<unsigned>(value) >> 31) | (value & 0xff);
    key[30] = static_cast<std::uint8_t>((value >> 16) & 0xff);
    key[31] = static_cast<std::uint8_t>((value >> 8) & 0xff);
    if (failure) return std::nullopt;
    return key;
}

std::optional<std::string> keyToHex(std::string_view bytes) {
    if (bytes.size() != 32) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

}  // namespace hv::vpncore
