/*
 * Carries the texts and the version source from which the page fills its labels while it is being
 * built.
 */
#pragma once

#include <QString>
#include <memory>

#include "ui/account/AccountSettingsViewModel.h"

namespace hv::ui {

// The Connection page's texts, fixed at creation.
class CheckConnectionViewModel {
  public:
    explicit CheckConnectionViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider);

    const QString versionTitle, headerTitle, runTestTitle, reachabilityTitle, internetTitle, apiTitle,
        portTitle;
    // Must not be null for the page, which calls it without a test.
    const std::shared_ptr<AppVersionProvider> appVersion;

    static QString appName() { return AccountSettingsViewModel::appName(); }
};

}  // namespace hv::ui
