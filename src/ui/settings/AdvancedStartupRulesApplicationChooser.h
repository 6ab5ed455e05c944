#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QListWidget>
#include <optional>

#include "foundation/SavedApplication.h"
#include "shell/DesktopApplicationLauncher.h"

namespace hv::ui {

// The chooser of the application the start-up rules launch: the installed desktop applications by name
// with their icons, "None" on top. Cancel chooses nothing; "None" is a choice of its own.
class AdvancedStartupRulesApplicationChooser : public QDialog {
    Q_OBJECT
  public:
    // `current` is selected when it is installed, else "None".
    explicit AdvancedStartupRulesApplicationChooser(const std::optional<SavedApplication>& current,
                                                    QWidget* parent = nullptr);

    QListWidget* list;
    QDialogButtonBox* buttons;

    // After OK: the chosen application, none for "None".
    std::optional<SavedApplication> chosenApplication() const;

    // The record of an installed application: its name, its desktop-entry id and its icon drawn at 18 by 18
    // points (PNG, empty when it has none).
    static SavedApplication savedApplication(
        const app::DesktopApplicationLauncher::InstalledApplication& app);
    // An entry's Icon value: a file path or a name of the icon theme; null when neither gives one.
    static QIcon applicationIcon(const QString& icon);
    static QIcon iconOf(const SavedApplication& application);

  private:
    std::vector<SavedApplication> applications_;
};

}  // namespace hv::ui
