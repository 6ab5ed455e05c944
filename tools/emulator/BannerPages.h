#pragma once

#include <optional>
#include <string>

#include "emulator/RecordedRequest.h"

namespace hv::emulator {

// The banner content server: "/html/popup.html?zoneid=N&params=P" answers a small banner page for the zone
// that asks to be shown through the application's script bridge and closes with the reason its buttons name.
class BannerPages {
  public:
    // The page's HTML for a banner request; none for any other request.
    static std::optional<std::string> handle(const RecordedRequest& request);
};

}  // namespace hv::emulator
