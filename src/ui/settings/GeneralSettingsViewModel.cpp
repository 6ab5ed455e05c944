/*
 * Builds the wording of a settings page once, in a single constructor. Each text member is filled
 * through the local helper t, which hands a lookup key, an English text and an optional remark to
 * L. The members are const, so showing the page in another language takes a new object. The
 * version provider takes another path: it is not turned into text here but stored as a shared
 * pointer that readers of the model reach directly.
 */
#include "ui/settings/GeneralSettingsViewModel.h"

#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {
// Converts plain literals for L. The key goes through Latin-1, so it must stay within that
// character set, while the English text and the remark are read as UTF-8 and may hold any
// character.
QString t(const char* key, const char* english, const char* comment = "") {
    return L(QString::fromLatin1(key), QString::fromUtf8(english), QString::fromUtf8(comment));
}
}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// keep both lists alike when adding a text. Adjacent literals in the longer texts are joined
// before t sees them, which is why a piece ends with its own space: "engineered " and "to operate"
// would otherwise run together.
GeneralSettingsViewModel::GeneralSettingsViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider)
    : title(t("GeneralSettingsViewControllerFirstTitle", "General")),
      appVersionTitle(t("GeneralSettingsViewControllerAppVersion", "Version:")),
      termsOfServiceTitle(t("GeneralSettingsViewControllerTermsOfService", "Terms of Service")),
      privatePolicyTitle(t("GeneralSettingsViewControllerPrivacyPolicy", "Privacy Policy")),
      imprintTitle(t("GeneralSettingsViewControllerImprint", "Imprint")),
      checkForUpdatesTitle(t("GeneralSettingsViewControllerCheckForUpdates", "Check for updates")),
      reportProblemTitle(t("GeneralSettingsViewControllerReportProblem", "Report a problem")),
      knowledgeBaseTitle(t("GeneralSettingsViewControllerKnowledgeBase", "Knowledge Base")),
      leakProtectionTitle(t("GeneralSettingsViewControllerLeakProtection", "Leak Protection")),
      leakProtectionDescription(
          t("GeneralSettingsViewControllerLeakProtectionDescription",
            "By default, certain macOS features such as AirDrop and AirPlay were engineered "
            "to operate outside the VPN. Leak protection will route these features through "
            "the VPN for added security, but they may not work as expected.")),
      allowLocalNetworkAccessTitle(
          t("GeneralSettingsViewControllerLocalNetworkAccess", "Allow access to devices on local network")),
      allowLocalNetworkAccessDescription(t(
          "GeneralSettingsViewControllerLocalNetworkAccessDescription",
          "Stay connected to devices on your network while using the VPN. (Only allow this if you trust the "
          "people and devices on your network.)")),
      runAtStartupTitle(t("GeneralSettingsViewControllerRunAtStart", "Run at startup")),
      autoUpdateTitle(
          t("GeneralSettingsViewControllerAutoUpdateCheckmark", "Automatically check for updates")),
      installBetaTitle(t("GeneralSettingsViewControllerInstallBetaCheckmark", "Install beta updates")),
      betaInfoTitle(
          t("GeneralSettingsViewControllerBetainfoText",
            "Beta versions are released more often. However, new features and improvements are less "
            "proven.")),
      updateTitle(t("GeneralSettingsViewControllerUpdates", "Updates")),
      supportTitle(t("GeneralSettingsViewControllerSupport", "Support")),
      resetGuiTitle(t("GeneralSettingsViewControllerResetGui", "Reset",
                      "Settings view: Reset the window to the default position and size. button label")),
      resetGuiDescription(t("GeneralSettingsViewControllerResetDesc",
                            "Reset the window to the default position and size.",
                            "Settings view: Description Label for reset the window")),
      usageTrackingTitle(t("GeneralSettingsViewControllerUsageTracking", "Submit anonymous usage data",
                           "Settings view: enables usage tracking. button label")),
      usageTrackingDescription(
          t("GeneralSettingsViewControllerUsageTrackingDesc",
            "Allow us to improve the app by sending anonymous data, how you use Halvane. No "
            "personal data is submitted!",
            "Settings view: Description Label for usage tracking")),
      appVersion(std::move(appVersionProvider)) {}

}  // namespace hv::ui
