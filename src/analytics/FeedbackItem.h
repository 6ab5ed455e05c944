#pragma once

#include <string>
#include <string_view>

#include "analytics/ClickData.h"
#include "api/core/DecodingError.h"

namespace hv::analytics {

// The install-attribution service's answer for one click.
struct FeedbackItem {
    std::string id;
    std::string clickId;
    ClickData clickData;

    bool operator==(const FeedbackItem&) const = default;

    // Keys "id", "clickId", "clickData", all required; keys are matched exactly, unknown ones ignored.
    static FeedbackItem fromJson(const api::Json& value);
    static api::DecodeResult<FeedbackItem> decode(std::string_view bytes);
};

}  // namespace hv::analytics
