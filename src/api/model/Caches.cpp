/*
 * Holds three location caches in memory and moves them to and from one JSON file. The constructor
 * starts with empty caches and then loads, and load() swaps in the decoded ones together or not at
 * all. The pointers change only during construction; later calls work on the same Cache objects.
 * save() encodes everything before it touches the file.
 */
#include "api/model/Caches.h"

#include "api/core/ApiLog.h"
#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace hv::api {

Caches::Caches(std::optional<std::filesystem::path> file)
    : file_(std::move(file)),
      servers_(std::make_shared<Cache<Server>>()),
      cities_(std::make_shared<Cache<City>>()),
      countries_(std::make_shared<Cache<Country>>()) {
    if (file_) load(*file_);
}

Caches& Caches::shared() {
    // A function-local static is initialised once even when several threads call first, and the
    // path is fixed at that moment.
    static Caches caches(defaultPath());
    return caches;
}

std::optional<std::filesystem::path> Caches::defaultPath() {
    const auto& identifier = BundleInfo::main().identifier;
    if (identifier.empty()) return std::nullopt;
    return xdg::cacheHome() / identifier / "Locations.json";
}

void Caches::load(const std::filesystem::path& file) {
    std::string bytes;
    // A true result means the read failed; the empty caches from the constructor then stay.
    if (readFile(file, bytes)) return;
    // The new caches are locals until all three are decoded, so a fault in "countries" also
    // discards "servers" instead of leaving a mix.
    auto decoded = decodeCatching([&] {
        const Json root = parseJson(bytes);
        json::object(root, "Caches");
        auto servers = Cache<Server>::fromJson(json::required(root, "servers"));
        // A file without "cities" still loads, with that cache empty, while "servers" is required.
        auto cities = json::find(root, "cities") ? Cache<City>::fromJson(root["cities"])
                                                 : std::make_shared<Cache<City>>();
        // Files from before "countries" existed hold the countries under "countrys".
        const Json& countriesJson =
            json::find(root, "countries") ? root["countries"] : json::required(root, "countrys");
        auto countries = Cache<Country>::fromJson(countriesJson);
        return std::make_tuple(servers, cities, countries);
    });
    if (!decoded) return;
    std::tie(servers_, cities_, countries_) = decoded.value();
}

std::optional<std::string> Caches::encode() const {
    try {
        OrderedJson root = OrderedJson::object();
        root["servers"] = servers_->toJson();
        root["cities"] = cities_->toJson();
        root["countries"] = countries_->toJson();
        return root.dump();
    } catch (const OrderedJson::exception& error) {
        // A record whose text is not UTF-8 cannot be written as JSON; the file keeps its last good state.
        HV_API_LOG_ERROR(std::string("Locations.json not encoded: ") + error.what());
        return std::nullopt;
    }
}

bool Caches::save() const {
    if (!file_) return false;
    const auto bytes = encode();
    if (!bytes) return false;
    // Mode 0600 lets only the file's owner read and write it.
    if (const auto error = writeFileAtomically(*file_, *bytes, 0600)) {
        HV_API_LOG_WARNING("Locations.json not saved: " + error.message());
        return false;
    }
    return true;
}

void Caches::clear() {
    servers_->clear();
    cities_->clear();
    countries_->clear();
}

}  // namespace hv::api
