/*
 * Looks up the connection test page's texts once, while the view model is built, and puts the
 * product name into the two that mention it.
 */
#include "ui/settings/CheckConnectionViewModel.h"

#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {
// Goes with the three step titles below; the port test brings its own wording. It is built during
// static initialisation, so no view model may be created by another file's static objects.
const QString progress = QStringLiteral("Connection tester: step headline (progress)");
}

// The API title is translated first and filled with the product name afterwards, so a translation
// has to keep the %@ placeholder. All members are const: after a change of language a new view
// model is needed.
CheckConnectionViewModel::CheckConnectionViewModel(std::shared_ptr<AppVersionProvider> appVersionProvider)
    : versionTitle(L(QStringLiteral("CheckConnectionViewControllerVersion"), QStringLiteral("Version:"))),
      headerTitle(LocalizedText::withProductName(
          QStringLiteral("checker_functionality_description"),
          QStringLiteral(
              "The following test will analyze your internet connectivity. It analyzes if your internet "
              "connection is working and if the %@ servers are reachable."))),
      runTestTitle(L(QStringLiteral("CheckConnectionViewControllerRunTest"), QStringLiteral("Run test"),
                     QStringLiteral("Connection tester: button label to start the connection tester"))),
      reachabilityTitle(L(QStringLiteral("CheckConnectionViewControllerReachability"),
                          QStringLiteral("Checking reachability..."), progress)),
      internetTitle(L(QStringLiteral("CheckConnectionViewControllerInternetTitle"),
                      QStringLiteral("Checking internet connection..."), progress)),
      apiTitle(LocalizedText::format(L(QStringLiteral("CheckConnectionViewControllerAPITitle"),
                                       QStringLiteral("Checking connection to %@ API..."), progress),
                                     {LocalizedText::productName})),
      portTitle(L(QStringLiteral("CheckConnectionViewControllerPortTitle"),
                  QStringLiteral("Testing ports..."),
                  QStringLiteral("Connection tester: step port test (progress)"))),
      appVersion(std::move(appVersionProvider)) {}

}  // namespace hv::ui
