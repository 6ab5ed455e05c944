/*
 * Holds the two rule pages in a tab widget with its tab bar hidden. The order of the addTab()
 * calls fixes the indexes by which the pages are selected.
 */
#include "ui/settings/SmartRulesTabViewController.h"

#include <QTabBar>

namespace hv::ui {

SmartRulesTabViewController::SmartRulesTabViewController(QWidget* wifiRules, QWidget* startupRules,
                                                         QWidget* parent)
    : QTabWidget(parent), wifiRulesTab(wifiRules), startupRulesTab(startupRules) {
    setObjectName(QStringLiteral("SmartRulesTabViewController"));
    addTab(wifiRules, QString());
    addTab(startupRules, QString());
    tabBar()->hide();
    setDocumentMode(true);
    setCurrentIndex(0);
}

}  // namespace hv::ui
