#pragma once

#include <QComboBox>
#include <QLabel>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/NotificationCenter.h"
#include "ui/settings/SettingsServices.h"

namespace hv::ui {

// The General page's MTU choice, stored under "mtuUserOverride" (no key: each tunnel's own MTU); shown only
// for the protocols that can use it, following every protocol change.
class SettingsMTUView : public QWidget {
    Q_OBJECT
  public:
    struct MTUValue {
        std::optional<std::int64_t> value;
        QString title;
    };

    explicit SettingsMTUView(const SettingsServices& services, QWidget* parent = nullptr);

    QLabel* titlelLabel;
    QComboBox* selectionButton;
    const std::vector<MTUValue> mtuValues;

    void setup();
    void updateItems();
    void updateVisibility();
    void selectionChanged();
    // Whether the view is shown for a protocol raw value on a platform generation.
    static bool isShown(PlatformGeneration generation, const std::string& protocol);

  private:
    SettingsServices services_;
    // One observation however often setup() runs.
    NotificationCenter::Token protocolChanged_;
};

}  // namespace hv::ui
