/*
 * Lets the user choose an MTU override from a short list and writes the choice to the stored
 * defaults. The constructor only builds the widgets; setup must follow to fill in the texts,
 * subscribe to protocol changes and set the first visibility. A user's choice runs through
 * selectionChanged, which stores or removes the value and then has updateItems rebuild the list
 * from the settings. Visibility depends on the platform generation and the selected protocol.
 */
#include "ui/settings/SettingsMTUView.h"

#include <QVBoxLayout>

#include "foundation/Settings.h"
#include "foundation/UserDefaultKeys.h"
#include "log/Log.h"
#include "ui/controls/LocalizedText.h"

namespace hv::ui {

namespace {
QString defaultTitle() {
    return L(QStringLiteral("General.defaultTitle"), QStringLiteral("Default"),
             QStringLiteral("In the sense of a default value or setting"));
}

// An empty value stands for no override: choosing that entry removes the key instead of storing a
// number.
std::vector<SettingsMTUView::MTUValue> makeValues() {
    return {{std::nullopt, defaultTitle()},
            {1100, L(QStringLiteral("General.smallTitle"), QStringLiteral("Small"),
                     QStringLiteral("In the sense of a small value or setting"))}};
}

const std::string mtuKey(rawValue(UserDefaultKeys::mtuUserOverride));
}  // namespace

SettingsMTUView::SettingsMTUView(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), mtuValues(makeValues()), services_(services) {
    setObjectName(QStringLiteral("settingsMTUView"));
    titlelLabel = new QLabel(this);
    selectionButton = new QComboBox(this);
    selectionButton->setMinimumWidth(160);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(titlelLabel);
    layout->addWidget(selectionButton, 0, Qt::AlignLeft);
    // The activated signal fires for user choices only, so the setCurrentIndex call in updateItems
    // does not come back here as a new selection.
    connect(selectionButton, &QComboBox::activated, this, [this] { selectionChanged(); });
}

void SettingsMTUView::setup() {
    titlelLabel->setText(L(QStringLiteral("GeneralSettings.mtuTitle"), QStringLiteral("MTU")));
    updateItems();
    protocolChanged_ = services_.centerOrDefault().addObserver(
        "VPN.protocolChanged", [this](const Notification&) { updateVisibility(); });
    updateVisibility();
}

void SettingsMTUView::updateItems() {
    selectionButton->clear();
    const auto stored = services_.settingsOrShared().mtuUserOverride();
    QString selected = defaultTitle();
    for (const auto& entry : mtuValues) {
        // Two empty optionals compare equal, so with nothing stored the first entry matches. A
        // stored 1100 picks the second; a stored 1300 matches neither and leaves the default title
        // selected.
        if (entry.value == stored) {
            selected = entry.title;
            break;
        }
    }
    for (const auto& entry : mtuValues) selectionButton->addItem(entry.title);
    selectionButton->setCurrentIndex(selectionButton->findText(selected));
}

void SettingsMTUView::selectionChanged() {
    HV_LOG_VERBOSE("selectionChanged()");
    auto& defaults = services_.settingsOrShared().defaults();
    const QString title = selectionButton->currentIndex() >= 0 ? selectionButton->currentText() : QString();
    std::optional<std::int64_t> chosen;
    for (const auto& entry : mtuValues) {
        if (!title.isEmpty() && entry.title == title) {
            chosen = entry.value;
            break;
        }
    }
    if (chosen)
        defaults.set(mtuKey, *chosen);
    else
        defaults.remove(mtuKey);
    updateItems();
}

// WireGuard accepts any generation but legacy, IKEv2 only current, so a legacy platform hides the
// view for both; any other protocol string hides it too.
bool SettingsMTUView::isShown(PlatformGeneration generation, const std::string& protocol) {
    if (protocol == Settings::ProtocolRawValue::wireguard) return generation != PlatformGeneration::legacy;
    if (protocol == Settings::ProtocolRawValue::ikev2) return generation == PlatformGeneration::current;
    return false;
}

void SettingsMTUView::updateVisibility() {
    setVisible(isShown(services_.generation, services_.settingsOrShared().selectedProtocol()));
}

}  // namespace hv::ui
