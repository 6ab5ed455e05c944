#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <memory>
#include <optional>

#include "foundation/LocationProtocol.h"
#include "foundation/SavedApplication.h"
#include "ui/controls/BaseView.h"
#include "ui/controls/HV8ImageCleanButton.h"
#include "ui/locations/LocationSelectionPopupButton.h"
#include "ui/settings/SmartRulesServices.h"

namespace hv::ui {

// The start-up rules page: connecting by itself after start-up and sign-in, to a location chosen here, and
// launching an application chosen here after every connection made for the user. The page only reads and
// writes preferences (re-read on every appearance, written at every change); the application delegate and
// the connection manager carry the rules out.
class AdvancedStartupRulesViewController : public QWidget {
    Q_OBJECT
  public:
    explicit AdvancedStartupRulesViewController(SmartRulesServices services, QWidget* parent = nullptr);

    QTextEdit* descriptionTextView;
    QCheckBox* autoConnectOnStartupButton;
    QLabel *autoConnectSubLabel, *locationLabel;
    LocationSelectionPopupButton* locationSelectionPopup;
    QCheckBox* autoAppLaunchCheckBox;
    QLabel *autoLaunchSubLabel, *applicationLabel;
    HV8ImageCleanButton* applicationButton;
    BaseView* selectApplicationWrapperView;
    QPushButton* selectApplicationButton;
    QLabel* autoLaunchPrivateBrownser;
    BaseView* selectLocationPopupWrapper;
    QLabel *selectLocationImageView, *selectLocationPopupImageView, *selectLocationLabel;

    void setupTexts();
    // The user picked a location in the pop-up: it becomes the start-up location unless it already is.
    void locationSelectionAction(const std::shared_ptr<LocationProtocol>& chosen);
    void autoConnectAction();
    void autoAppLaunchAction();
    // Runs the application chooser: an application or "None" is stored and shown; Cancel changes nothing.
    void selectApplicationAction();
    void showApplication(const std::optional<SavedApplication>& application);
    void setLocationControlsEnabled(bool enabled);
    void showLocation(const LocationProtocol& location);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void viewWillAppear();

    SmartRulesServices services_;
};

}  // namespace hv::ui
