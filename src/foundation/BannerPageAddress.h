#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/BannerScriptCall.h"

namespace hv {

// The text percent-encoded for a URL query: unreserved characters, sub-delimiters, ':', '@', '/' and '?'
// stay, every other byte becomes "%XX" with upper-case hex digits.
std::string percentEncodedForQuery(std::string_view text);
// RFC 4648 Base64 with '+', '/' and '=' padding, no line breaks.
std::string base64Encoded(std::string_view bytes);

// The banner content server, "host" or "host:port": "bannerHost" of the client configuration
// (HALVANE_BANNER_HOST), the provider's banner host by default.
std::string configuredBannerHost();

// "name=value" pairs joined by '&', each part percent-encoded for a query, then Base64; empty for no pairs.
std::string encodedBannerParameters(const std::map<std::string, std::string>& parameters);
// "https://<host>/html/popup.html?zoneid=<id>&params=<encoded>", the encoded text placed as it is.
std::string bannerPageAddress(std::string_view host, std::int64_t zoneId, std::string_view encodedParameters);

// A rectangle in screen points.
struct BannerRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const BannerRect&) const = default;
};

// The banner window's lower-left corner (y pointing up from the main screen's lower edge) for a position and
// a window size within the visible frame of the main screen; 0,0 without a main screen. The centre is the
// middle of the visible frame, wherever that frame begins.
std::pair<double, double> bannerWindowOrigin(const BannerPosition& position, double width, double height,
                                             const std::optional<BannerRect>& visibleFrame);

// The same placement for a desktop whose y points down (X11, Qt): `available` is the main screen's area
// without panels and `screen` its whole area, both y-down; the result is the window's frame, y-down.
BannerRect bannerWindowFrame(const BannerPosition& position, double width, double height,
                             const std::optional<BannerRect>& available, const BannerRect& screen);

}  // namespace hv
