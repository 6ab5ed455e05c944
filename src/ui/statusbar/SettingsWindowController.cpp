#include "ui/statusbar/SettingsWindowController.h"

#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/controls/LocalizedText.h"

namespace hv::ui {

SettingsWindowController::SettingsWindowController(const TabMaker& makeTab)
    : QWidget(nullptr, Qt::Window), tabs_(new QTabWidget(this)) {
    setObjectName(QStringLiteral("HVSettingsWindow"));
    setWindowTitle(L(QStringLiteral("Settings.Title"), QStringLiteral("Settings")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    const std::pair<SettingsTab, QString> pages[] = {
        {SettingsTab::general, L(QStringLiteral("Settings.General"), QStringLiteral("General"))},
        {SettingsTab::account, L(QStringLiteral("Settings.Account"), QStringLiteral("Account"))},
        {SettingsTab::debug, L(QStringLiteral("Settings.Debug"), QStringLiteral("Debug"))},
        {SettingsTab::connection, L(QStringLiteral("Settings.Connection"), QStringLiteral("Connection"))},
    };
    for (const auto& [tab, title] : pages) {
        QWidget* page = makeTab ? makeTab(tab, tabs_) : nullptr;
        if (!page) page = new QLabel(title, tabs_);
        tabs_->addTab(page, title);
    }
    resize(640, 460);
}

void SettingsWindowController::setActiveTab(int tab) {
    tabs_->setCurrentIndex(tab >= 0 && tab < tabs_->count() ? tab : static_cast<int>(SettingsTab::general));
}

SettingsTab SettingsWindowController::activeTab() const {
    return static_cast<SettingsTab>(tabs_->currentIndex());
}

}  // namespace hv::ui
