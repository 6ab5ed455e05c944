#pragma once

#include <optional>
#include <string>

namespace hv {

// What the application knows about itself: generated at build time, replaceable for tests.
struct BundleInfo {
    std::string name;
    std::string identifier;  // empty when the bundle has none
    std::string shortVersion;
    std::string build;

    static const BundleInfo& main();
    // Replaces what main() returns until reset with std::nullopt.
    static void overrideMain(std::optional<BundleInfo> info);
};

}  // namespace hv
