/*
 * Fills a combo box with the offered VPN protocols and writes the picked one back to the settings.
 * The box keeps no state of its own: rebuild() reads the stored raw value and selects its title,
 * while selectionChanged() maps the picked title back to a raw value, stores it, reports it and
 * rebuilds. The constructor leaves the controls empty, so setup() has to run before there is
 * anything to choose.
 */
#include "ui/settings/SettingsProtocolView.h"

#include <QVBoxLayout>

#include "foundation/Settings.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {
QString displayName(const std::string& protocol) {
    return QString::fromStdString(Settings::protocolDisplayName(protocol));
}
}  // namespace

// Built on the first call and kept until exit, so a caller may hold on to the reference.
const std::vector<std::string>& SettingsProtocolView::availableProtocols() {
    static const std::vector<std::string> offered{Settings::ProtocolRawValue::ikev2,
                                                  Settings::ProtocolRawValue::wireguard};
    return offered;
}

SettingsProtocolView::SettingsProtocolView(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("settingsProtocolView"));
    titlelLabel = new QLabel(this);
    selectionButton = new QComboBox(this);
    selectionButton->setMinimumWidth(160);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(titlelLabel);
    layout->addWidget(selectionButton, 0, Qt::AlignLeft);
    // Only a person's choice; the rebuilds change the selection without it.
    connect(selectionButton, &QComboBox::activated, this, [this] { selectionChanged(selectionButton); });
}

void SettingsProtocolView::setup() {
    titlelLabel->setText(L(QStringLiteral("GeneralSettings.protocolTitle"), QStringLiteral("Protocol")));
    rebuild();
    setVisible(services_.generation != PlatformGeneration::legacy);
}

void SettingsProtocolView::rebuild() {
    // Without the clear, a second rebuild would append the same titles again.
    selectionButton->clear();
    const std::string stored = services_.settingsOrShared().selectedProtocol();
    for (const auto& protocol : availableProtocols()) selectionButton->addItem(displayName(protocol));
    // A stored protocol that is not offered ("Auto", "Not Supported") finds no item and selects nothing.
    selectionButton->setCurrentIndex(selectionButton->findText(displayName(stored)));
}

// Starts from IKEv2, which is what gets stored if no item is current or the title matches no
// offered protocol.
void SettingsProtocolView::selectionChanged(QWidget* sender) {
    HV_LOG_VERBOSE("selectionChanged(_:)");
    std::string chosen = Settings::ProtocolRawValue::ikev2;
    const QString title = selectionButton->currentIndex() >= 0 ? selectionButton->currentText() : QString();
    for (const auto& protocol : availableProtocols()) {
        if (!title.isEmpty() && displayName(protocol) == title) {
            chosen = protocol;
            break;
        }
    }
    // Stored before the callback runs, so a callback that reads the settings finds the new choice.
    services_.settingsOrShared().setSelectedProtocol(chosen);
    if (onSelectionChanged) onSelectionChanged(sender, chosen);
    rebuild();
}

}  // namespace hv::ui
