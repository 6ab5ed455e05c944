/*
 * Turns one favourites entry into an item, replacing unreadable members with 0, empty text or no
 * value.
 */
#include "api/model/FavoriteItem.h"

namespace hv::api {

FavoriteItem FavoriteItem::fromJson(const Json& value) {
    const Json& object = json::object(value, "FavoriteItem");
    FavoriteItem item;
    // 0 stands for an unreadable id; Server::fromFavorite copies it unchanged.
    item.id = decodeLenientInt(object, "server_id").value_or(0);
    item.ip = json::stringOrNone(object, "ip");
    item.countryCode = json::stringOrNone(object, "countrycode").value_or("");
    item.name = json::stringOrNone(object, "name");
    item.serviceId = decodeLenientInt(object, "content_id");
    item.section = lenientLocationGroup(object, "type");
    return item;
}

}  // namespace hv::api
