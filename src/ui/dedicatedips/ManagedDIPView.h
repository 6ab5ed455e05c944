#pragma once

#include <QLabel>
#include <QToolButton>
#include <memory>

#include "api/core/Date.h"
#include "foundation/Locations.h"
#include "ui/controls/BaseView.h"

namespace hv {
class Settings;
class NotificationCenter;
}  // namespace hv

namespace hv::ui {

class ManagedDIPView;

// Receives the clicks on a dedicated-IP row.
class ManagedDIPViewObserver {
  public:
    virtual ~ManagedDIPViewObserver() = default;
    virtual void managedDIPViewClicked(ManagedDIPView& view) = 0;
    virtual void managedDIPViewDoubleClicked(ManagedDIPView& view) = 0;
};

// One row of the dedicated-IP screen: the flag, "city (address)", the expiry date, a favourite toggle and a
// delete button. The row deletes its dedicated IP itself, without asking.
class ManagedDIPView : public BaseView {
    Q_OBJECT
  public:
    static constexpr int rowHeight = 56;

    ManagedDIPView(std::shared_ptr<api::DedicatedIP> dedicatedIP, ManagedDIPViewObserver* observer,
                   Settings& settings, NotificationCenter& center, QWidget* parent = nullptr);

    const std::shared_ptr<LocationDedicatedIP>& locationDedicatedIP() const { return locationDedicatedIP_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected) { isSelected_ = selected; }

    QLabel* countryImageView() const { return countryImageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subTitleLabel() const { return subTitleLabel_; }
    QToolButton* favoriteButton() const { return favoriteButton_; }
    QToolButton* deleteButton() const { return deleteButton_; }
    // The image the favourite button shows: "ic_favorite_filled_yellow" or "ic_favorite_mac_big".
    QString favoriteImageName() const { return favoriteImageName_; }

    void favoriteAction();
    void deleteAction();
    void updateFavoriteButton();

    // "Expires at: " and the date in the current locale's long style, without the time.
    static QString expiryText(api::Date expireDate);

  protected:
    void setup() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    Settings& settings_;
    NotificationCenter& center_;
    QLabel* countryImageView_;
    QLabel* titleLabel_;
    QLabel* subTitleLabel_;
    QToolButton* favoriteButton_;
    QToolButton* deleteButton_;
    QString favoriteImageName_;
    bool isSelected_ = false;
    std::shared_ptr<LocationDedicatedIP> locationDedicatedIP_;
    ManagedDIPViewObserver* observer_;
};

}  // namespace hv::ui
