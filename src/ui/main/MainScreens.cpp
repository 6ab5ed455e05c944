#include "ui/main/MainScreens.h"

#include <QLabel>
#include <QVBoxLayout>

namespace hv::ui {

void registerMainScreens(ScreenFactory&) {}

QWidget* makeMainContainer(const ScreenContext&, QWidget* parent) {
    auto* container = new QWidget(parent);
    auto* layout = new QVBoxLayout(container);
    layout->addWidget(new QLabel(QStringLiteral("Halvane VPN"), container));
    container->resize(360, 520);
    return container;
}

}  // namespace hv::ui
