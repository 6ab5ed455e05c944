#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "api/core/Cache.h"
#include "api/model/City.h"
#include "api/model/Country.h"
#include "api/model/Server.h"

namespace hv::api {

// The location caches of the process, persisted as Locations.json in the user's cache folder: loaded when
// created, written by save() when the application terminates.
class Caches {
  public:
    // Loads `file`; a missing path, an unreadable file or any decoding fault starts three empty caches.
    explicit Caches(std::optional<std::filesystem::path> file);
    // Created from defaultPath() on first use.
    static Caches& shared();
    // <cache home>/<bundle identifier>/Locations.json; none without a bundle identifier.
    static std::optional<std::filesystem::path> defaultPath();

    Cache<Server>& servers() const { return *servers_; }
    Cache<City>& cities() const { return *cities_; }
    Cache<Country>& countries() const { return *countries_; }

    // Writes the three caches atomically (a crash leaves the previous file), creating the folder when
    // missing. False when there is no path or the write failed (logged).
    bool save() const;
    // Empties the three caches in place; holders of the Cache objects keep valid references.
    void clear();

    // {"servers": ..., "cities": ..., "countries": ...}; none (logged) when a record cannot be encoded.
    std::optional<std::string> encode() const;

  private:
    void load(const std::filesystem::path& file);

    std::optional<std::filesystem::path> file_;
    std::shared_ptr<Cache<Server>> servers_;
    std::shared_ptr<Cache<City>> cities_;
    std::shared_ptr<Cache<Country>> countries_;
};

}  // namespace hv::api
