/*
 * Wraps one content widget, made during construction with the window as its parent, in a top-level
 * window without margins, and keeps a level number that can raise it.
 */
#include "ui/statusbar/SettingsWindowController.h"

#include <QVBoxLayout>

#include "ui/controls/LocalizedText.h"

namespace hv::ui {

SettingsWindowController::SettingsWindowController(const ContentMaker& makeContent)
    : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("HVSettingsWindow"));
    setWindowTitle(LocalizedText::withProductName(QStringLiteral("SettingsWindowControllerWindow"),
                                                  QStringLiteral("%@ VPN Settings")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = makeContent ? makeContent(this) : nullptr;
    if (content_) layout->addWidget(content_);
}

// While the window is hidden the number is only stored; showing it later doesn't raise it here.
void SettingsWindowController::setLevel(int level) {
    level_ = level;
    if (level_ >= floatingLevel && isVisible()) raise();
}

}  // namespace hv::ui
