#pragma once

#include "foundation/LocationRows.h"
#include "ui/locations/LocationListViewController.h"

namespace hv::ui {

// The user's favourites in sections by category (dedicated IP, general, downloading, streaming), each under
// its header; the star of a row removes it.
class FavoritesSelectionViewController : public LocationListViewController {
    Q_OBJECT
  public:
    explicit FavoritesSelectionViewController(const LocationScreenContext& context,
                                              QWidget* parent = nullptr);

    ContextItemIdentifier contextItemIdentifier() const override { return ContextItemIdentifier::favorites; }
    void refreshItems() override;
    void updateTable(const std::optional<std::string>& filter) override;
    // Removes the row's favourite (the star of a favourite row).
    void toggleFavorite(int row) override;

  private:
    LocationRows::FavoriteSections sections_;
};

}  // namespace hv::ui
