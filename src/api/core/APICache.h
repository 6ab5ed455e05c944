#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/core/ThreadSafe.h"

namespace hv::api {

// The last successful answer per request URL, used to answer calls to a rate-limited endpoint. In memory
// only and bounded: past `capacity` URLs the least recently used entry goes.
class APICache {
  public:
    struct CachedData {
        std::string data;  // the body exactly as received
        int status = 0;
        bool operator==(const CachedData&) const = default;
    };

    static constexpr std::size_t defaultCapacity = 256;

    explicit APICache(std::size_t capacity = defaultCapacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    std::optional<CachedData> get(const std::string& url);
    // Replaces any earlier entry of the URL.
    void set(std::string data, int status, const std::string& url);
    std::size_t count() const { return cache_.count(); }

  private:
    struct Entry {
        CachedData answer;
        std::uint64_t lastUse = 0;
    };
    const std::size_t capacity_;
    std::uint64_t useCounter_ = 0;  // only touched inside the dictionary's step
    ThreadSafeDictionary<std::string, Entry> cache_;
};

}  // namespace hv::api
