/*
 * Turns stored integers into update feeds and feeds into their configured addresses, passing an
 * address on only when its whole text matches the https pattern.
 */
#include "foundation/UpdateFeed.h"

#include <regex>

#include "foundation/HVConstants.h"

namespace hv {

std::optional<UpdateFeed> updateFeedFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<UpdateFeed>(raw);
}

std::optional<std::string> url(UpdateFeed feed) {
    // Stays empty for a value outside the enumerators, which the pattern below then rejects.
    std::string text;
    switch (feed) {
        case UpdateFeed::dev:
            text = HVConstants::devFeedUrl();
            break;
        case UpdateFeed::beta:
            text = HVConstants::betaFeedUrl();
            break;
        case UpdateFeed::betaRC:
            text = HVConstants::betaRCFeedUrl();
            break;
        case UpdateFeed::live:
            text = HVConstants::liveFeedUrl();
            break;
        case UpdateFeed::liveRC:
            text = HVConstants::liveRCFeedUrl();
            break;
    }
    // Compiled once, on the first call. A port and a path are optional, but a query or fragment
    // makes the match fail.
    static const std::regex kUrl(R"(^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/%-]*)?$)");
    if (!std::regex_match(text, kUrl)) return std::nullopt;
    return text;
}

}  // namespace hv
