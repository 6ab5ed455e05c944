/*
 * Checks WireGuard key generation and the Base64 and hex forms of keys. Generated pairs are
 * compared with what the wg tool derives from the private key, so the public half is not judged by
 * the code under test. The text checks use fixed 32-byte keys and expect nullopt for malformed
 * input.
 */
#include <gtest/gtest.h>

#include "support/RunCommand.h"
#include "vpncore/WireguardKeyPair.h"

namespace hv::vpncore {
namespace {

std::string bytes(const WireguardKey& key) {
    // The explicit size keeps zero bytes, which would otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

TEST(WireguardKeyPairTest, PublicKeyIsWhatWgDerives) {
    HV_REQUIRE_TOOL("wg");
    for (int i = 0; i < 3; ++i) {
        const auto pair = WireguardKeyPair::generate();
        ASSERT_TRUE(pair);
        hv::test::CommandOptions options;
        options.input = keyToBase64(pair->privateKey) + "\n";
        const auto result = hv::test::runCommand({"wg", "pubkey"}, options);
        ASSERT_TRUE(result.ok()) << result.describe();
        EXPECT_EQ(result.out, keyToBase64(pair->publicKey) + "\n");
    }
    const auto a = WireguardKeyPair::generate();
    const auto b = WireguardKeyPair::generate();
    EXPECT_NE(a->privateKey, b->privateKey);
}

TEST(WireguardKeyPairTest, Base64KeyTextTable) {
    WireguardKey sample{};
    for (std::size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<std::uint8_t>(i * 37 + 251);
    const std::string valid = keyToBase64(sample);
    ASSERT_EQ(valid.size(), 44u);
    EXPECT_EQ(keyFromBase64(valid), sample);

    std::string badChar = valid;
    badChar[10] = '-';
    std::string nonCanonical = valid;
    // The last key byte is 31 * 37 + 251 = 1398, or 118 modulo 256. Its low four bits, 0110,
    // encode as Y, and adding one gives Z.
    nonCanonical[42] = static_cast<char>(nonCanonical[42] + 1);  // sets low bits that carry no key bits
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"43 characters", valid.substr(0, 43)},
        {"44 without the final =", valid.substr(0, 43) + "A"},
        {"45 characters", valid + "="},
        {"character outside the alphabet", badChar},
        {"url-safe alphabet", std::string(43, '_') + "="},
        {"non-canonical last character", nonCanonical},
        {"empty", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keyFromBase64(row.text), std::nullopt);
    }
    // The 8 stands for 60, binary 111100, so its two spare bits are zero and the text is
    // canonical.
    const std::string plusAndSlash = "+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/8=";
    const auto decoded = keyFromBase64(plusAndSlash);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(keyToBase64(*decoded), plusAndSlash);
}

TEST(WireguardKeyPairTest, HexIsLowerCaseAndNeeds32Bytes) {
    WireguardKey key{};
    key[0] = 0xAB;
    key[31] = 0x0F;
    const auto hex = keyToHex(bytes(key));
    ASSERT_TRUE(hex);
    // Thirty zero bytes give the 60 middle digits, and 0x0F keeps its leading zero.
    EXPECT_EQ(*hex, "ab" + std::string(60, '0') + "0f");
    EXPECT_EQ(keyToHex(std::string(31, 'a')), std::nullopt);
    EXPECT_EQ(keyToHex(""), std::nullopt);
}

}  // namespace
}  // namespace hv::vpncore
