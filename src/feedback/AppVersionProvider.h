#pragma once

#include <string>

#include "platform/BundleInfo.h"

namespace hv::feedback {

// The version texts of the feedback module, read from the application's bundle information. A missing value
// (empty) counts as absent. Separate from the application's own version use case, whose text differs.
class AppVersionProvider {
  public:
    virtual ~AppVersionProvider() = default;
    virtual std::string formattedVersion() const = 0;
};

// "1.5.3 (213)"; the short version alone without a build; "unknown" without a short version.
class AppVersionAndBuildNumberUseCase : public AppVersionProvider {
  public:
    std::string formattedVersion() const override;
    static std::string format(const BundleInfo& bundle);
};

// "Halvane VPN - 1.5.3 (213)"; the short version alone without a build; "unknown" without a short version.
class FormattedAppVersionUseCase : public AppVersionProvider {
  public:
    std::string formattedVersion() const override;
    static std::string format(const BundleInfo& bundle);
};

}  // namespace hv::feedback
