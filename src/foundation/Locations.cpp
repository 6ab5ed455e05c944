/*
 * Holds the location methods that need the region names or some arithmetic; the remaining getters
 * are inline in the header. Country and city loads go through percent(), while a server's load
 * comes from its own statistics. Country names are looked up from the record's country code on
 * each call.
 */
#include "foundation/Locations.h"

#include <cstdint>

#include "foundation/RegionNames.h"

namespace hv {
namespace {
// Whole percent, truncated; a location above its maximum shows more than 100.
std::int64_t percent(std::int64_t current, std::int64_t maximum) {
    // Also keeps a maximum of zero from reaching the division.
    if (maximum < 1) return 0;
    std::int64_t scaled = 0;
    // If the product does not fit, a positive count gives a large capped value and a negative one
    // gives 0.
    if (__builtin_mul_overflow(current, 100, &scaled)) return current > 0 ? INT64_MAX / maximum : 0;
    // Multiplying before dividing keeps the fraction: 3 of 8 gives 300 / 8 = 37, where 3 / 8 would
    // give 0.
    return scaled / maximum;
}
}  // namespace

void LocationServer::pingCompleted(std::optional<double> milliseconds) {
    // The cast drops the fraction, so 12.9 is stored as 12.
    if (milliseconds) ping = static_cast<std::int64_t>(*milliseconds);
}

std::int64_t LocationServer::load() const {
    return server->statistics.loadPercentage();
}

std::string LocationServer::countryName() const {
    return RegionNames::name(countryCode());
}

analytics::ConnectionType LocationServer::connectionType() const {
    return server->dedicatedIP ? analytics::ConnectionType::dedicatedIP
                               : analytics::ConnectionType::specificServer;
}

std::int64_t LocationCountry::load() const {
    // Both counts are optional; with either one missing the load reads as 0, the same as for an
    // idle country.
    if (!country->maxUsers || !country->currentUsers) return 0;
    return percent(*country->currentUsers, *country->maxUsers);
}

std::string LocationCountry::countryName() const {
    return RegionNames::name(country->countryCode);
}

analytics::ConnectionType LocationCountry::connectionType() const {
    return country->section == api::LocationGroup::streaming ? analytics::ConnectionType::specificService
                                                             : analytics::ConnectionType::specificCountry;
}

std::int64_t LocationCity::load() const {
    return percent(cityRecord->users, cityRecord->maxUsers);
}

std::string LocationCity::countryName() const {
    return RegionNames::name(cityRecord->countryCode);
}

std::string LocationDedicatedIP::countryName() const {
    return "Dedicated IP " + RegionNames::name(dedicatedIP->countryCode);
}

}  // namespace hv
