/*
 * Lists the installed desktop applications in a dialog and turns the selected row back into a
 * SavedApplication record. The constructor builds the records through savedApplication and keeps
 * them in applications_ in list order, so a row and its record differ by the one "none" row on
 * top. Icons travel as PNG bytes inside the record: savedApplication writes them and iconOf reads
 * them back.
 */
#include "ui/settings/AdvancedStartupRulesApplicationChooser.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {
constexpr int iconPoints = 18;
// Icons are kept at twice their size so that they stay sharp on high-density screens.
constexpr qreal iconScale = 2;
}  // namespace

AdvancedStartupRulesApplicationChooser::AdvancedStartupRulesApplicationChooser(
    const std::optional<SavedApplication>& current, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("AdvancedStartupRulesApplicationChooser"));
    setWindowTitle(L(QStringLiteral("StartupRulesSelectAppTitle"), QStringLiteral("Select app"),
                     QStringLiteral("Title of the dialog where the user can choose/select an app that gets "
                                    "launched.")));
    list = new QListWidget(this);
    list->setIconSize(QSize(iconPoints, iconPoints));
    // Row 0 belongs to "none", so applications_[i] sits at row i + 1.
    list->addItem(
        L(QStringLiteral("StartupRulesApplicationNone"), QStringLiteral("none"),
          QStringLiteral("Displayed instead of the application name when no application is selected")));
    for (const auto& installed : app::DesktopApplicationLauncher::installedApplications()) {
        applications_.push_back(savedApplication(installed));
        // The reference holds only until the next push_back, so it is used within this pass.
        const auto& saved = applications_.back();
        list->addItem(new QListWidgetItem(iconOf(saved), QString::fromStdString(saved.displayName)));
    }
    const auto chosen =
        current ? std::find(applications_.begin(), applications_.end(), *current) : applications_.end();
    // A match at index 2 of applications_ selects row 3, and chosenApplication takes the 1 off
    // again.
    list->setCurrentRow(chosen == applications_.end() ? 0
                                                      : static_cast<int>(chosen - applications_.begin()) + 1);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(windowTitle());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(380, 460);
}

// Reads the list as it stands and cannot tell OK from Cancel, so the caller checks the result of
// exec() first. Row 0 and a list without a current row (-1) both give none.
std::optional<SavedApplication> AdvancedStartupRulesApplicationChooser::chosenApplication() const {
    const int row = list->currentRow();
    if (row < 1 || row > static_cast<int>(applications_.size())) return std::nullopt;
    return applications_[static_cast<std::size_t>(row - 1)];
}

QIcon AdvancedStartupRulesApplicationChooser::applicationIcon(const QString& icon) {
    if (icon.isEmpty()) return {};
    // A QIcon made from a missing file is not null, so the file is checked first to keep isNull()
    // meaningful for savedApplication.
    if (QFileInfo(icon).isAbsolute()) return QFileInfo::exists(icon) ? QIcon(icon) : QIcon();
    return QIcon::fromTheme(icon);
}

QIcon AdvancedStartupRulesApplicationChooser::iconOf(const SavedApplication& application) {
    QPixmap pixmap;
    if (application.icon.empty() ||
        !pixmap.loadFromData(reinterpret_cast<const uchar*>(application.icon.data()),
                             static_cast<uint>(application.icon.size())))
        return {};
    // Loading PNG bytes gives a pixel ratio of 1, so it is set again here: 36 pixels at a ratio of
    // 2 measure 18 points.
    pixmap.setDevicePixelRatio(iconScale);
    return QIcon(pixmap);
}

SavedApplication AdvancedStartupRulesApplicationChooser::savedApplication(
    const app::DesktopApplicationLauncher::InstalledApplication& app) {
    SavedApplication saved{app.entry.name, app.id, {}};
    const QIcon icon = applicationIcon(QString::fromStdString(app.entry.icon));
    if (icon.isNull()) return saved;
    const QPixmap pixmap = icon.pixmap(QSize(iconPoints, iconPoints), iconScale);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A pixmap that is null or cannot be encoded leaves the icon empty, and iconOf then returns a
    // null icon.
    if (!pixmap.isNull() && pixmap.save(&buffer, "PNG")) saved.icon = bytes.toStdString();
    return saved;
}

}  // namespace hv::ui
