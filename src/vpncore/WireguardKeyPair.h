#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::vpncore {

using WireguardKey = std::array<std::uint8_t, 32>;

// A fresh Curve25519 (X25519) key pair, the form WireGuard uses: the public key is what `wg pubkey` derives
// from the private key.
struct WireguardKeyPair {
    WireguardKey privateKey{};
    WireguardKey publicKey{};

    // None when the system's random source or the key derivation fails.
    static std::optional<WireguardKeyPair> generate();
    // The public key of a given private key (after WireGuard's clamping).
    static std::optional<WireguardKey> publicKeyOf(const WireguardKey& privateKey);
};

// Standard base64 with padding: 44 characters for a key.
std::string base64Encode(std::string_view bytes);
std::string keyToBase64(const WireguardKey& key);
// Exactly 44 characters of the standard alphabet ending in "=", decoded in constant time (no branch or table
// look-up depends on the characters). Anything else gives none.
std::optional<WireguardKey> keyFromBase64(std::string_view text);
// 64 lower-case hexadecimal digits in byte order; bytes of any other length give none.
std::optional<std::string> keyToHex(std::string_view bytes);

}  // namespace hv::vpncore
