/*
 * Draws a number from the kernel's random source the first time the bucket is read, stores it as
 * text, and afterwards returns the stored text.
 */
#include "api/core/APIClientSettings.h"

#include <sys/random.h>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/UserDefaults.h"

namespace hv::api {
namespace {
std::uint64_t secureRandom64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        // A call may deliver fewer bytes than asked, or none when a signal interrupts it; the loop
        // then asks for the rest.
        const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return value;
}

// Uniform in 1...100: reject the top values that would make the low residues more likely.
std::uint64_t drawBucket() {
    constexpr std::uint64_t range = 100;
    // The maximum ends in 15, so the limit ends in 00 and is a multiple of 100. Each residue is
    // then equally frequent below it: 0 gives bucket 1, 99 gives 100.
    constexpr std::uint64_t limit =
        std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
    for (;;) {
        const std::uint64_t value = secureRandom64();
        if (value < limit) return value % range + 1;
    }
}
}  // namespace

APIClientSettings& APIClientSettings::shared() {
    static APIClientSettings settings;
    return settings;
}

UserDefaults& APIClientSettings::defaults() const {
    return defaults_ ? *defaults_ : UserDefaults::standard();
}

std::string APIClientSettings::randomId() {
    // Static rather than a member, because separate instances may work on the same store.
    static std::mutex drawing;  // two first reads at once must not store two different buckets
    std::lock_guard lock(drawing);
    UserDefaults& store = defaults();
    if (auto stored = store.string("randomId")) return *stored;
    const std::string id = std::to_string(drawBucket());
    store.set("randomId", id);
    return id;
}

}  // namespace hv::api
