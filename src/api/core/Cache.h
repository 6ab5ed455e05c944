#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "api/core/CacheId.h"

namespace hv::api {

// The records of one kind the API last returned, by CacheId, so stored references resolve to full records.
// Every operation is one step under the cache's own lock; callers may be on any thread.
template <CachedItem T>
class Cache {
  public:
    using Item = std::shared_ptr<T>;

    // In list order: of equal ids the last wins.
    void add(const std::vector<Item>& items) {
        std::lock_guard lock(mutex_);
        for (const auto& item : items) cache_.insert_or_assign(item->cacheId(), item);
    }
    void add(const Item& item) {
        std::lock_guard lock(mutex_);
        cache_.insert_or_assign(item->cacheId(), item);
    }
    // nullptr when absent.
    Item get(const CacheId& id) const {
        std::lock_guard lock(mutex_);
        const auto it = cache_.find(id);
        return it == cache_.end() ? nullptr : it->second;
    }
    // Every item whose own group matches (not the group inside its key), in no defined order.
    std::vector<Item> items(LocationGroup group) const {
        std::lock_guard lock(mutex_);
        std::vector<Item> out;
        for (const auto& [id, item] : cache_) {
            if (item->group() == group) out.push_back(item);
        }
        return out;
    }
    // One lookup per id, in order; unknown ids are skipped, repeated ids repeat their item.
    std::vector<Item> items(const std::vector<CacheId>& ids) const {
        std::vector<Item> out;
        for (const auto& id : ids) {
            if (auto item = get(id)) out.push_back(std::move(item));
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        cache_.clear();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return cache_.size();
    }

    // {"cache": [id, record, id, record, ...]}.
    OrderedJson toJson() const {
        std::vector<std::pair<CacheId, Item>> contents;
        {
            std::lock_guard lock(mutex_);
            contents.assign(cache_.begin(), cache_.end());
        }
        OrderedJson list = OrderedJson::array();
        list.get_ref<OrderedJson::array_t&>().reserve(contents.size() * 2);
        for (const auto& [id, item] : contents) {
            list.push_back(id.toJson());
            list.push_back(item->toJson());
        }
        OrderedJson out = OrderedJson::object();
        out["cache"] = std::move(list);
        return out;
    }

    // "cache" is required and must alternate ids and records (an odd length fails); a later pair with an
    // equal id replaces an earlier one.
    static std::shared_ptr<Cache> fromJson(const Json& value) {
        const Json& object = json::object(value, "Cache");
        const Json& list = json::required(object, "cache");
        if (!list.is_array()) json::throwTypeMismatch("cache", "Array");
        if (list.size() % 2 != 0) {
            throw DecodingError{
                DecodingError::Kind::dataCorrupted, "cache",
                "Expected collection of key-value pairs; encountered odd-length array instead."};
        }
        auto cache = std::make_shared<Cache>();
        cache->cache_.reserve(list.size() / 2);
        for (std::size_t i = 0; i < list.size(); i += 2) {
            cache->cache_.insert_or_assign(CacheId::fromJson(list[i]), T::fromJson(list[i + 1]));
        }
        return cache;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheId, Item> cache_;
};

}  // namespace hv::api
