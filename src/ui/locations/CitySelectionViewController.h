#pragma once

#include <cstdint>
#include <memory>

#include "foundation/Locations.h"
#include "ui/locations/LocationListViewController.h"

namespace hv::ui {

// The cities of one country, opened from the country list's chevron; the back button returns to it. The
// country handed over is pinned, in the country list too (the object is shared). It names itself as the
// country list does (its connections are made from all servers).
class CitySelectionViewController : public LocationListViewController {
    Q_OBJECT
  public:
    explicit CitySelectionViewController(const LocationScreenContext& context, QWidget* parent = nullptr);

    // A country (its cities are fetched) or a city (its country becomes the title; nothing is fetched).
    void setData(const std::any& object) override;
    void refreshItems() override;
    void updateTable(const std::optional<std::string>& filter) override;
    void backAction();
    const std::shared_ptr<LocationCountry>& country() const { return country_; }

  private:
    void updateTitle();

    std::shared_ptr<LocationCountry> country_;
    LocationList allCities_;
    // Counts the fetches; an answer is shown only when it belongs to the last one.
    std::uint64_t fetches_ = 0;
};

}  // namespace hv::ui
