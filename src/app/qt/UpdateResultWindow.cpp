/*
 * Shows the outcome of an update check in a message box, with a button to the download page when
 * there is one. answerUserChecks() installs a listener on the updater; for checks the user asked
 * for, it calls present(), which replaces the window still open and shows a new one. The
 * constructor chooses icon, texts and buttons from the outcome. Since widgets are created here,
 * the listener has to be called on the GUI thread.
 */
#include "app/qt/UpdateResultWindow.h"

#include <QPushButton>

#include "app/qt/DefaultBrowser.h"
#include "log/Log.h"
#include "platform/BundleInfo.h"
#include "ui/controls/LocalizedText.h"

namespace hv::app {

namespace {
// Becomes null by itself when the window is deleted, which WA_DeleteOnClose brings about after
// closing.
QPointer<UpdateResultWindow> gOpen;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

using ui::L;
using ui::LocalizedText::format;

UpdateResultWindow::UpdateResultWindow(AppcastUpdater::Outcome outcome, const std::optional<UpdateItem>& item,
                                       const std::string& currentVersion, PageOpener openPage)
    : outcome_(outcome) {
    setObjectName(QStringLiteral("UpdateResultWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ui::LocalizedText::productFullName);
    const QString product = ui::LocalizedText::productFullName;
    switch (outcome) {
        case AppcastUpdater::Outcome::updateAvailable: {
            setIcon(QMessageBox::Information);
            // The display version is preferred: shortVersion "2.1" with version "2100" shows 2.1,
            // and an empty shortVersion shows 2100.
            const QString offered =
                item ? q(item->shortVersion.empty() ? item->version : item->shortVersion) : QString();
            setText(format(L(QStringLiteral("Updates.AvailableTitle"),
                             QStringLiteral("A new version of %@ is available!")),
                           {product}));
            setInformativeText(
                format(L(QStringLiteral("Updates.AvailableText"),
                         QStringLiteral("%@ %@ is now available, you have %@. Install it with your "
                                        "system's package manager or from the download page.")),
                       {product, offered, q(currentVersion)}));
            // Other schemes, or an empty address, get no button, and downloadButton_ is then not
            // set here.
            if (item && item->downloadUrl.starts_with("https://")) {
                downloadButton_ =
                    addButton(L(QStringLiteral("Updates.DownloadPage"), QStringLiteral("Open Download Page")),
                              QMessageBox::AcceptRole);
                // Copied because item is only a reference to the caller's value, while the click
                // comes after the constructor has returned.
                const std::string url = item->downloadUrl;
                connect(downloadButton_, &QPushButton::clicked, this, [openPage, url] {
                    if (openPage) openPage(url);
                });
            }
            // As the only button with the reject role it serves as the escape button. QMessageBox
            // ignores close requests without one, so the Escape key and the close() in present()
            // depend on this role.
            addButton(L(QStringLiteral("General.Close"), QStringLiteral("Close")), QMessageBox::RejectRole);
            break;
        }
        case AppcastUpdater::Outcome::upToDate:
            setIcon(QMessageBox::Information);
            setText(L(QStringLiteral("Updates.UpToDateTitle"), QStringLiteral("You're up to date!")));
            setInformativeText(format(L(QStringLiteral("Updates.UpToDateText"),
                                        QStringLiteral("%@ %@ is currently the newest version available.")),
                                      {product, q(currentVersion)}));
            // A lone button is taken as the escape button whatever its role, so this box can be
            // closed too.
            addButton(L(QStringLiteral("General.Ok"), QStringLiteral("Ok")), QMessageBox::AcceptRole);
            break;
        case AppcastUpdater::Outcome::failed:
            setIcon(QMessageBox::Warning);
            setText(L(QStringLiteral("Updates.ErrorTitle"), QStringLiteral("Update Error!")));
            setInformativeText(
                L(QStringLiteral("Updates.ErrorText"),
                  QStringLiteral("An error occurred in retrieving update information. Please try "
                                 "again later.")));
            addButton(L(QStringLiteral("General.Ok"), QStringLiteral("Ok")), QMessageBox::AcceptRole);
            break;
    }
}

UpdateResultWindow* UpdateResultWindow::present(AppcastUpdater::Outcome outcome,
                                                const std::optional<UpdateItem>& item,
                                                const std::string& currentVersion, PageOpener openPage) {
    // The old window goes first, so two results are not on screen together.
    if (gOpen) gOpen->close();
    gOpen = new UpdateResultWindow(outcome, item, currentVersion, std::move(openPage));
    // Not modal, so the rest of the application stays usable while the result is shown.
    gOpen->setModal(false);
    gOpen->show();
    gOpen->raise();
    gOpen->activateWindow();
    return gOpen;
}

UpdateResultWindow* UpdateResultWindow::visibleWindow() {
    // A closed window can exist a little longer until its deferred deletion, so the pointer alone
    // does not prove that it is on screen.
    return gOpen && gOpen->isVisible() ? gOpen.data() : nullptr;
}

void UpdateResultWindow::answerUserChecks(AppcastUpdater& updater) {
    updater.setListener(
        [](AppcastUpdater::Outcome outcome, const std::optional<UpdateItem>& item, bool interactive) {
            // Results of background checks end here without a window.
            if (!interactive) return;
            // The text shows the bundle's display version, whereas the updater compares build
            // numbers.
            present(outcome, item, BundleInfo::main().shortVersion,
                    [](const std::string& address) { DefaultBrowser::openUrl(address); });
        });
}

}  // namespace hv::app
