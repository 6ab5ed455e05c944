#include "shell/Locations.h"

namespace hv::app {

namespace {
LocationCategory categoryOf(api::LocationGroup group) {
    switch (group) {
        case api::LocationGroup::downloading:
            return LocationCategory::downloading;
        case api::LocationGroup::streaming:
            return LocationCategory::streaming;
        case api::LocationGroup::dedictatedIP:
            return LocationCategory::dedictatedIP;
        case api::LocationGroup::general:
            break;
    }
    return LocationCategory::general;
}
}  // namespace

LocationCategory LocationCountry::category() const {
    return categoryOf(country->section);
}

LocationCategory LocationServer::category() const {
    return categoryOf(server->section);
}

}  // namespace hv::app
