#pragma once

#include "foundation/LocationFilter.h"
#include "shell/LocationListHandler.h"
#include "ui/locations/LocationListViewController.h"

namespace hv::ui {

// The countries of the service ("All servers", with the user's dedicated IPs pinned above them and a
// chevron to the cities of a country with two or more), of the streaming group ("For streaming", found also
// by service name) or of the download group ("For downloading").
class CountrySelectionViewController : public LocationListViewController {
    Q_OBJECT
  public:
    enum class Kind : int { countries, streaming, downloading };

    CountrySelectionViewController(Kind kind, const LocationScreenContext& context,
                                   QWidget* parent = nullptr);

    ContextItemIdentifier contextItemIdentifier() const override;
    void refreshItems() override;
    void updateTable(const std::optional<std::string>& filter) override;
    const LocationList& allCountries() const { return allCountries_; }

  protected:
    void showDetailAction(int row) override;

  private:
    void countriesAnswered(const api::Result<api::CountryList>& result);

    const Kind kind_;
    LocationList allCountries_;
};

}  // namespace hv::ui
