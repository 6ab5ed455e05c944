#pragma once

#include <optional>
#include <string>

#include "foundation/LocationProtocol.h"

namespace hv {

// The search of the location lists: a plain substring search of the lower-cased filter in the lower-cased
// title, and of a country name derived from the filter, so "de" also finds Germany and "uk" the United
// Kingdom.
class LocationFilter {
  public:
    enum class Variant : int {
        // City, country and download lists: title, then the derived country name.
        title,
        // Streaming list: title, then the service name, then the derived country name.
        titleAndService,
        // Favourites list: as the streaming list, but a filter of only spaces and tabs lets every row pass
        // (a filter with other characters is searched as typed, spaces included).
        favorites,
    };

    LocationFilter(const std::optional<std::string>& filter, Variant variant);

    bool passes(const LocationProtocol& location) const;
    // True when every row passes.
    bool isEmpty() const { return !active_; }

    // The current locale's name of the filter taken as a region code; else, for exactly "uk", the name of
    // "GB"; else the filter itself.
    static std::string derivedCountryName(const std::string& filter);

  private:
    Variant variant_;
    bool active_ = false;
    std::string filter_;       // lower-cased
    std::string countryName_;  // lower-cased
};

}  // namespace hv
