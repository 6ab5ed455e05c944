/*
 * Maps the attribution service's JSON answer to a FeedbackItem, reading each key through the
 * shared JSON helpers and handing the nested "clickData" value to ClickData's own decoder.
 */
#include "analytics/FeedbackItem.h"

namespace hv::analytics {

FeedbackItem FeedbackItem::fromJson(const api::Json& value) {
    const auto& object = api::json::object(value, "FeedbackItem");
    FeedbackItem item;
    item.id = api::json::requiredString(object, "id");
    item.clickId = api::json::requiredString(object, "clickId");
    item.clickData = ClickData::fromJson(api::json::required(object, "clickData"));
    return item;
}

api::DecodeResult<FeedbackItem> FeedbackItem::decode(std::string_view bytes) {
    return api::decodeAnswer<FeedbackItem>(bytes);
}

}  // namespace hv::analytics
