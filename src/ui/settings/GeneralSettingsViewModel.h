/*
 * Holds the wording of a settings page as constant strings, together with a shared version
 * provider, so that a view can read them directly without doing the lookup itself.
 */
#pragma once

#include <QString>
#include <memory>

#include "ui/account/AccountSettingsViewModel.h"

namespace hv::ui {

// The General page's texts, fixed at creation.
class GeneralSettingsViewModel {
  public:
    explicit GeneralSettingsViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider);

    // Const members rule out assignment: to change the texts, build a new model.
    const QString title, appVersionTitle, termsOfServiceTitle, privatePolicyTitle, imprintTitle,
        checkForUpdatesTitle, reportProblemTitle, knowledgeBaseTitle, leakProtectionTitle,
        leakProtectionDescription, allowLocalNetworkAccessTitle, allowLocalNetworkAccessDescription,
        runAtStartupTitle, autoUpdateTitle, installBetaTitle, betaInfoTitle, updateTitle, supportTitle,
        resetGuiTitle, resetGuiDescription, usageTrackingTitle, usageTrackingDescription;
    // Shared ownership keeps a provider alive as long as this model exists.
    const std::shared_ptr<AppVersionProvider> appVersion;

    // The bundle's name, else the product name.
    static QString appName() { return AccountSettingsViewModel::appName(); }
};

}  // namespace hv::ui
