#pragma once

#include <QComboBox>
#include <QLabel>
#include <functional>
#include <string>
#include <vector>

#include "ui/settings/SettingsServices.h"

namespace hv::ui {

// The General page's protocol choice (IKEv2 or WireGuard), stored under "selectedProtocol". Entries are
// matched by their titles; a stored protocol that is not offered selects nothing.
class SettingsProtocolView : public QWidget {
    Q_OBJECT
  public:
    explicit SettingsProtocolView(const SettingsServices& services, QWidget* parent = nullptr);

    QLabel* titlelLabel;
    QComboBox* selectionButton;
    // Told after every choice with the chosen protocol's raw value.
    std::function<void(QWidget* sender, const std::string& protocol)> onSelectionChanged;

    // The offered protocols in pop-up order, as raw values.
    static const std::vector<std::string>& availableProtocols();

    void setup();
    void selectionChanged(QWidget* sender);

  private:
    void rebuild();

    SettingsServices services_;
};

}  // namespace hv::ui
