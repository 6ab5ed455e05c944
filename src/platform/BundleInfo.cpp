/*
 * Hands out the application's bundle details: the values built in through macros, or the override
 * while one is set, with the choice made under a mutex.
 */
#include "platform/BundleInfo.h"

#include <mutex>

#include "platform/BundleInfoDefaults.h"

namespace hv {
namespace {
std::mutex gMutex;
std::optional<BundleInfo> gOverride;
const BundleInfo gBuilt{HV_BUNDLE_NAME, HV_BUNDLE_IDENTIFIER, HV_BUNDLE_SHORT_VERSION, HV_BUNDLE_BUILD};
}  // namespace

const BundleInfo& BundleInfo::main() {
    std::lock_guard lock(gMutex);
    return gOverride ? *gOverride : gBuilt;
}

void BundleInfo::overrideMain(std::optional<BundleInfo> info) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(info);
}

}  // namespace hv
