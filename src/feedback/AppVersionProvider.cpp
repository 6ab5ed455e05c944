/*
 * Builds version texts from bundle information: each formattedVersion passes the main bundle to
 * its class's static format, which works on whatever BundleInfo it is given.
 */
#include "feedback/AppVersionProvider.h"

namespace hv::feedback {

std::string AppVersionAndBuildNumberUseCase::format(const BundleInfo& bundle) {
    if (bundle.shortVersion.empty()) return "unknown";
    if (bundle.build.empty()) return bundle.shortVersion;
    return bundle.shortVersion + " (" + bundle.build + ")";
}

std::string AppVersionAndBuildNumberUseCase::formattedVersion() const {
    return format(BundleInfo::main());
}

std::string FormattedAppVersionUseCase::format(const BundleInfo& bundle) {
    if (bundle.shortVersion.empty()) return "unknown";
    // Without a build the name is dropped too, so version 1.5.3 gives just "1.5.3".
    if (bundle.build.empty()) return bundle.shortVersion;
    return bundle.name + " - " + bundle.shortVersion + " (" + bundle.build + ")";
}

std::string FormattedAppVersionUseCase::formattedVersion() const {
    return format(BundleInfo::main());
}

}  // namespace hv::feedback
