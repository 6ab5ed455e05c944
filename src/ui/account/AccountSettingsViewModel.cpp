/*
 * Supplies the texts of the account tab. The constructor looks up the fixed captions once, so a
 * model keeps the language it was built with. The remaining functions turn a user's device count
 * and plan end, or the bundle's name, into display text on each call; they change no state and can
 * be called in any order.
 */
#include "ui/account/AccountSettingsViewModel.h"

#include <QDateTime>
#include <QLocale>

#include "foundation/BannerSettings.h"
#include "platform/BundleInfo.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

// Hands over to the class of the same name in the outer namespace. The hv:: prefix is essential:
// the bare name would mean this class, and the function would call itself without end.
QString FormattedAppVersionUseCase::formattedVersion() const {
    return QString::fromStdString(hv::FormattedAppVersionUseCase().formattedVersion());
}

// The English freeDays text occurs word for word in referFriendMessage, and the tab passes it to
// setBold() for that message, so the two texts have to be edited together.
AccountSettingsViewModel::AccountSettingsViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider)
    // The page's title has no English text: without a translation it is its key.
    : title(L("AccountSettingsViewControllerTitle", "AccountSettingsViewControllerTitle")),
      appVersionTitle(L("AccountSettingsViewControllerAppVersion", "")),
      manageAccount(L("AccountSettingsViewControllerManageAccount", "Manage Account")),
      logout(L("AccountSettingsViewControllerLogout", "Logout")),
      usernameTitle(L("AccountSettingsViewControllerUsernameTitle", "Username:")),
      passwordTitle(L("AccountSettingsViewControllerPasswordTitle", "Password:")),
      userEmailTitle(L("AccountSettingsViewControllerEmailTitle", "E-Mail address:")),
      planNameTitle(L("AccountSettingsViewControllerPlanNameTitle", "Plan name:")),
      planExpiredDateTitle(L("AccountSettingsViewControllerPlanEpireTitle", "Expires on")),
      planRebilledDateTitle(L("AccountSettingsViewControllerPlanRebilledDate", "Renews on")),
      activeDeviceTitle(L("AccountSettingsViewControllerActiveDeviceTitle", "Active devices:")),
      errorTitle(
          L("AccountSettingsViewControllerErrorLabel", "An error has occurred, please try again later.")),
      learnMoreTitle(L("AccountSettingsViewControllerLearnMore", "Learn more!")),
      unknownTitle(L("AccountSettingsViewControllerUnknown", "unknown")),
      referFriendMessage(LocalizedText::withProductName(
          "referFriendMessageLabel",
          "Share the %@ VPN protection with your friends and get up to 90 days for free on top of your "
          "subscription!")),
      freeDays(L("AccountSettingsViewControllerFreeDays", "90 days for free")),
      appVersion(std::move(appVersionProvider)) {}

QString AccountSettingsViewModel::appName() {
    // The bundle's display name; the Qt application name is only the executable's file name.
    const std::string& name = BundleInfo::main().name;
    // An empty bundle name falls back to the product name, so the tab's heading is not blank.
    return name.empty() ? LocalizedText::productName : QString::fromStdString(name);
}

// Two active devices on a plan for 5 give "2 / 5". From 99 upwards the limit is left out: 98 still
// gives "2 / 98", 99 gives just "2". The missing count is tested first, so it shows the limit even
// then, as in "unknown / 99" in English.
QString AccountSettingsViewModel::activeDevicesText(const std::optional<std::int64_t>& activatedDevices,
                                                    std::int64_t maxDevices) const {
    if (!activatedDevices) return unknownTitle + " / " + QString::number(maxDevices);
    if (maxDevices > 98) return QString::number(*activatedDevices);
    return QString::number(*activatedDevices) + " / " + QString::number(maxDevices);
}

QString AccountSettingsViewModel::planEndText(const api::User& user) {
    const auto& ends = user.subscription.ends;
    // Without an end date the result is a null string, which leaves the label blank.
    if (!ends) return {};
    // QDateTime counts in whole milliseconds since the epoch, so any finer part of the time point
    // is cut off. The conversion to local time follows, because the date itself can differ between
    // UTC and the user's zone.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ends->time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QLocale locale;
    // Some locales' short time still shows seconds.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Turns "HH:mm:ss" into "HH:mm" and "h:mm:ss AP" into "h:mm AP". A format without ":ss" passes
    // through unchanged.
    timeFormat.remove(QStringLiteral(":ss"));
    return locale.toString(local.date(), QLocale::LongFormat) + " " +
           locale.toString(local.time(), timeFormat);
}

}  // namespace hv::ui
