/*
 * Builds the address of a banner page and works out where its window goes. Parameters are
 * percent-encoded, joined and Base64-encoded before they are placed in the address. Placement is
 * calculated once, with y pointing up; the y-down variant converts its input to that system and
 * converts the result back.
 */
#include "foundation/BannerPageAddress.h"

#include <cstring>

#include "foundation/ClientConfiguration.h"

namespace hv {

std::string percentEncodedForQuery(std::string_view text) {
    static constexpr const char* kKept = "-._~!$&'()*+,;=:@/?";
    static constexpr const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // strchr also finds the terminating zero of the kept list, so without the test for 0 a
        // zero byte would pass unencoded.
        if (alphanumeric || (c != 0 && std::strchr(kKept, c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string base64Encoded(std::string_view bytes) {
    static constexpr const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // The cast keeps bytes above 0x7F from being sign-extended into the other bits of the
        // group. A lone "M" (0x4D) makes the group 0x4D0000, which yields 'T', 'Q' and two padding
        // signs.
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string configuredBannerHost() {
    return ClientConfiguration::shared().value("bannerHost", "banner.halvane.example");
}

std::string encodedBannerParameters(const std::map<std::string, std::string>& parameters) {
    std::string joined;
    // The map iterates in name order, so equal parameters give the same text however they were
    // inserted.
    for (const auto& [name, value] : parameters) {
        if (!joined.empty()) joined += '&';
        joined += percentEncodedForQuery(name) + "=" + percentEncodedForQuery(value);
    }
    return base64Encoded(joined);
}

std::string bannerPageAddress(std::string_view host, std::int64_t zoneId,
                              std::string_view encodedParameters) {
    return "https://" + std::string(host) + "/html/popup.html?zoneid=" + std::to_string(zoneId) +
           "&params=" + std::string(encodedParameters);
}

std::pair<double, double> bannerWindowOrigin(const BannerPosition& position, double width, double height,
                                             const std::optional<BannerRect>& visibleFrame) {
    if (!visibleFrame) return {0, 0};
    const auto& f = *visibleFrame;
    using Kind = BannerPosition::Kind;
    switch (position.kind) {
        case Kind::custom:
            // Custom coordinates are used as given, neither offset by the visible frame nor
            // clamped to it.
            return {static_cast<double>(position.x), static_cast<double>(position.y)};
        case Kind::center:
            return {f.x + (f.width - width) / 2, f.y + (f.height - height) / 2};
        case Kind::leftBottom:
            return {f.x, f.y};
        case Kind::leftTop:
            return {f.x, f.y + f.height - height};
        case Kind::rightBottom:
            return {f.x + f.width - width, f.y};
        case Kind::rightTop:
            return {f.x + f.width - width, f.y + f.height - height};
    }
    return {0, 0};
}

BannerRect bannerWindowFrame(const BannerPosition& position, double width, double height,
                             const std::optional<BannerRect>& available, const BannerRect& screen) {
    // y-up coordinates count from the main screen's lower edge.
    const double bottom = screen.y + screen.height;
    // The flip turns the area's lower edge into its y-up origin. With a screen 900 high at y 0 and
    // an area at y 25 of height 835, that origin is 900 - 860 = 40. A left-top window of height
    // 500 then gets y 40 + 835 - 500 = 375, which flips back to 900 - 875 = 25, the top of the
    // area.
    std::optional<BannerRect> visible;
    if (available)
        visible = BannerRect{available->x, bottom - (available->y + available->height), available->width,
                             available->height};
    const auto [x, y] = bannerWindowOrigin(position, width, height, visible);
    // Without an available area the window goes to the y-down origin directly; flipping 0,0 would
    // put it at the bottom of the screen instead.
    if (!available) return BannerRect{0, 0, width, height};
    return BannerRect{x, bottom - (y + height), width, height};
}

}  // namespace hv
