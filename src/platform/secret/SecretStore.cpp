/*
 * Chooses the process-wide secret store and turns a service and account pair into a text reference
 * and back. The store is created on the first call of shared() and kept under a mutex, which
 * setShared() also takes to replace it. References carry both names in hex behind a fixed prefix,
 * and resolve() parses one and reads the item from the store it is called on. The UTF-8 check at
 * the end is what the backends apply to text attributes before writing.
 */
#include "platform/secret/SecretStore.h"

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/XdgPaths.h"
#include "platform/secret/FileSecretStore.h"
#include "platform/secret/SecretServiceStore.h"

namespace hv {
namespace {
std::mutex sharedMutex;
std::shared_ptr<SecretStore> sharedStore;

constexpr const char* kReferencePrefix = "hvsecret1:";

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: byte 0xE9 gives indexes 14 and 9, so "e9", where a negative char
    // would index before the table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

// Accepts only what toHex() produces, so capital letters are refused. "4a" gives 4 * 16 + 10 = 74,
// the letter 'J'; empty input gives an empty string.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]);
        const int lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}
}  // namespace

SecretStore& SecretStore::shared() {
    // Held during the availability check too, so threads that arrive together wait and get the
    // same store. The returned reference does not keep the store alive once setShared() replaces
    // it.
    std::lock_guard lock(sharedMutex);
    if (!sharedStore) {
        if (SecretServiceStore::isAvailable()) {
            sharedStore = std::make_shared<SecretServiceStore>();
        } else {
            sharedStore = std::make_shared<FileSecretStore>(FileSecretStore::defaultPath());
        }
    }
    return *sharedStore;
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex);
    sharedStore = std::move(store);
}

std::string SecretStore::persistentReference(const std::string& service, const std::string& account) {
    // Hex digits never contain a colon, so the separator is unambiguous whatever the names hold:
    // "ab" and "c" give "hvsecret1:6162:63".
    return kReferencePrefix + toHex(service) + ":" + toHex(account);
}

std::optional<SecretStore::ReferenceParts> SecretStore::parseReference(const std::string& reference) {
    const std::string_view prefix = kReferencePrefix;
    if (reference.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(reference).substr(prefix.size());
    // Splits at the first colon; a further one would land in the account part and be refused by
    // fromHex().
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto service = fromHex(rest.substr(0, colon));
    auto account = fromHex(rest.substr(colon + 1));
    if (!service || !account) return std::nullopt;
    return ReferenceParts{std::move(*service), std::move(*account)};
}

std::optional<SecretItem> SecretStore::resolve(const std::string& reference) {
    const auto parts = parseReference(reference);
    if (!parts) return std::nullopt;
    return read(parts->service, parts->account);
}

// Decodes each sequence into its code point. E2 82 AC starts with 2, becomes 0x82 after the second
// byte and 0x20AC after the third. Empty text is valid.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            // A continuation byte without a lead byte, or a byte from 0xF8 up.
            return false;
        }
        // The last continuation byte sits at i + extra, so this keeps the loop below inside the
        // text when a sequence is cut short.
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes: C0 80 decodes to 0, below the
        // minimum 0x80 for one such byte, and is refused.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace hv
