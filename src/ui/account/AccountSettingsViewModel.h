#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "api/model/User.h"

namespace hv::ui {

// The running version as the account tab shows it.
class AppVersionProvider {
  public:
    virtual ~AppVersionProvider() = default;
    virtual QString formattedVersion() const = 0;
};

// "<short version> (<build>)" of this build.
class FormattedAppVersionUseCase final : public AppVersionProvider {
  public:
    QString formattedVersion() const override;
};

// The account tab's texts, fixed at creation.
class AccountSettingsViewModel {
  public:
    explicit AccountSettingsViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider);

    const QString title, appVersionTitle, manageAccount, logout, usernameTitle, passwordTitle, userEmailTitle,
        planNameTitle, planExpiredDateTitle, planRebilledDateTitle, activeDeviceTitle, errorTitle,
        learnMoreTitle, unknownTitle, referFriendMessage, freeDays;
    const std::shared_ptr<AppVersionProvider> appVersion;

    // The bundle's name, else the product name.
    static QString appName();
    // The active-devices value: "3 / 5", "3" for 99 or more devices (unlimited), "unknown / 5".
    QString activeDevicesText(const std::optional<std::int64_t>& activatedDevices,
                              std::int64_t maxDevices) const;
    // The subscription's end as a local date in the long style with the short time; empty without one.
    static QString planEndText(const api::User& user);
};

}  // namespace hv::ui
