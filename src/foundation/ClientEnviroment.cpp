/*
 * Copies, stores and restores one channel configuration. Copies rebuild the endpoint part from its
 * JSON, while moves hand it over as it is. Decoding turns each raw integer into a known case and
 * gives none if any part fails, so callers never get a half-filled configuration. The banner zones
 * stay as given until updateBannerZonesForApi() is called.
 */
#include "foundation/ClientEnviroment.h"

#include "api/core/DecodingError.h"
#include "foundation/HVConstants.h"

namespace hv {
namespace {
// Going through JSON text gives the copy endpoint objects of its own. Only what toJson() writes
// survives, so state added to ApiUrl must be written there to be copied.
api::ApiUrl deepCopy(const api::ApiUrl& url) {
    return api::ApiUrl::fromJson(api::Json::parse(url.toJson().dump()));
}

std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}
}  // namespace

ClientEnviroment::ClientEnviroment(TrackingProject::Event eventTracking,
                                   TrackingProject::ServiceQuality serviceQualitytracking, api::ApiUrl apiUrl,
                                   BannerZones bannerZones, UpdateFeed feed)
    : eventTracking(eventTracking),
      serviceQualitytracking(serviceQualitytracking),
      apiUrl(std::move(apiUrl)),
      bannerZones(bannerZones),
      feed(feed) {}

ClientEnviroment::ClientEnviroment(const ClientEnviroment& other)
    : eventTracking(other.eventTracking),
      serviceQualitytracking(other.serviceQualitytracking),
      apiUrl(deepCopy(other.apiUrl)),
      bannerZones(other.bannerZones),
      feed(other.feed) {}

ClientEnviroment& ClientEnviroment::operator=(const ClientEnviroment& other) {
    // The temporary is an rvalue, so this picks the defaulted move assignment and does not call
    // itself again. If the copy throws, this object is still unchanged.
    if (this != &other) *this = ClientEnviroment(other);
    return *this;
}

nlohmann::ordered_json ClientEnviroment::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["eventTracking"] = static_cast<int>(eventTracking);
    out["serviceQualitytracking"] = static_cast<int>(serviceQualitytracking);
    out["apiUrl"] = apiUrl.toJson();
    out["bannerZones"] = bannerZones.toJson();
    out["feed"] = static_cast<int>(feed);
    return out;
}

std::optional<ClientEnviroment> ClientEnviroment::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto event = integer(value, "eventTracking");
    const auto quality = integer(value, "serviceQualitytracking");
    const auto feedRaw = integer(value, "feed");
    // An absent number and a number that matches no case both end as none here, so the single test
    // below covers both.
    const auto eventCase = event ? TrackingProject::eventFromRawValue(*event) : std::nullopt;
    const auto qualityCase = quality ? TrackingProject::serviceQualityFromRawValue(*quality) : std::nullopt;
    const auto feedCase = feedRaw ? updateFeedFromRawValue(*feedRaw) : std::nullopt;
    const auto zones =
        value.contains("bannerZones") ? BannerZones::fromJson(value["bannerZones"]) : std::nullopt;
    // The "apiUrl" check must come before the indexing below: operator[] on a const JSON object
    // requires the key to exist.
    if (!eventCase || !qualityCase || !feedCase || !zones || !value.contains("apiUrl")) return std::nullopt;
    // ApiUrl reports bad input by throwing, unlike the other parts; both kinds of exception become
    // none.
    try {
        return ClientEnviroment(*eventCase, *qualityCase, api::ApiUrl::fromJson(value["apiUrl"]), *zones,
                                *feedCase);
    } catch (const api::DecodingError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<ClientEnviroment> ClientEnviroment::fromData(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    // Parsing without exceptions marks bad text as discarded instead of throwing.
    const auto parsed = nlohmann::json::parse(*data, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return fromJson(parsed);
}

// Call this again after the API's current host changes, as the zones do not follow it by
// themselves.
void ClientEnviroment::updateBannerZonesForApi() {
    const std::string& host = apiUrl.api()->currentHost();
    // A host shorter than the prefix compares as unequal, so "be" does not match "beta" and an
    // empty host gets the live zones.
    auto startsWith = [&](std::string_view prefix) { return host.compare(0, prefix.size(), prefix) == 0; };
    if (startsWith("beta")) {
        bannerZones = HVConstants::betaBannerZones;
    } else if (startsWith("staging") || startsWith("dev")) {
        bannerZones = HVConstants::devBannerZones;
    } else {
        bannerZones = HVConstants::liveBannerZones;
    }
}

}  // namespace hv
