/*
 * Keeps answers in a dictionary and stamps an entry from one growing counter whenever it is read
 * or written, so that the smallest stamp marks the least recently used entry.
 */
#include "api/core/APICache.h"

namespace hv::api {

std::optional<APICache::CachedData> APICache::get(const std::string& url) {
    return cache_.withCollection([&](auto& entries) -> std::optional<CachedData> {
        const auto it = entries.find(url);
        if (it == entries.end()) return std::nullopt;
        it->second.lastUse = ++useCounter_;
        return it->second.answer;
    });
}

void APICache::set(std::string data, int status, const std::string& url) {
    cache_.withCollection([&](auto& entries) {
        entries.insert_or_assign(url, Entry{{std::move(data), status}, ++useCounter_});
        if (entries.size() <= capacity_) return;
        auto oldest = entries.begin();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        // The entry just written holds the highest stamp, so with a capacity of at least 1 it is
        // never the one erased. A call adds at most one entry, so one erase restores the bound.
        entries.erase(oldest);
    });
}

}  // namespace hv::api
