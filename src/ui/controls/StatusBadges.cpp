#include "ui/controls/StatusBadges.h"

#include <QHBoxLayout>

#include "ui/controls/LocalizedText.h"
#include "ui/controls/Palette.h"

namespace hv::ui {

LocationLoadView::LocationLoadView(QWidget* parent)
    : QWidget(parent), loadLabel(new QLabel(this)), imageView(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(imageView);
    row->addWidget(loadLabel);
}

QString LocationLoadView::text(const LocationLoad& location) {
    if (location.isFull)
        return L("General.Full", "FULL", "A location (country, city, service or server) is full");
    if (location.isStreaming || location.isDedicatedIP) return {};
    return QString::number(location.load) + " %";
}

void LocationLoadView::update(const LocationLoad& location) {
    if (!loadLabel || !imageView) return;
    const QString shown = text(location);
    loadLabel->setText(shown);
    loadLabel->setVisible(!shown.isEmpty());
    imageView->setVisible(!location.isFull && !shown.isEmpty());
}

void ServerFullView::setTextField(QLabel* field) {
    textField_ = field;
    if (!field) return;
    field->setText(L("ServerFull", "Full"));
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, Colors::serverFullText());
    field->setPalette(palette);
}

void PingTextField::pingDidFinish(double seconds, bool failed) {
    setText(failed ? QStringLiteral("n/a") : QString::asprintf("%.0f", seconds * 1000) + " ms");
}

}  // namespace hv::ui
