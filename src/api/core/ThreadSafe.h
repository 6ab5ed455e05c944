#pragma once

#include <atomic>
#include <cctype>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/SerialQueue.h"

namespace hv::api {

// The name a collection's queue label gives a type argument: the type's own name without namespaces (a
// nested type by its innermost name). Specialise it where the compiler's name says little.
template <class T>
struct QueueLabelName {
    static std::string name() {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
        std::string full = status == 0 && demangled ? demangled : typeid(T).name();
        std::free(demangled);
        std::string out;
        std::size_t wordStart = 0;
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (full.compare(i, 2, "::") == 0) {
                out.erase(wordStart);
                ++i;
                continue;
            }
            const char c = full[i];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) wordStart = out.size() + 1;
            out.push_back(c);
        }
        return out;
    }
};
template <>
struct QueueLabelName<std::string> {
    static std::string name() { return "String"; }
};

// "Name<A, B>": the label of a collection's queue, from its class and type arguments.
template <class... Arguments>
std::string queueLabel(const char* className) {
    std::string label = className;
    label += '<';
    bool first = true;
    ((label += (first ? "" : ", ") + QueueLabelName<Arguments>::name(), first = false), ...);
    label += '>';
    return label;
}

// A collection that serialises every access, the shared base of ThreadSafeArray, ThreadSafeSet and
// ThreadSafeDictionary. Synchronous operations run under the object's lock on the caller's thread;
// asynchronous ones run, with their completions, on the object's own serial queue (created on first use).
// Operations take effect in the order they are issued from one thread: a synchronous call issued after an
// asynchronous one waits for it. A forEach body or a completion may call back into the same object: such a
// nested call runs at once instead of waiting for itself.
template <class Collection>
class ThreadSafe {
  public:
    explicit ThreadSafe(std::string label, Collection contents = {})
        : label_(std::move(label)), collection_(std::move(contents)) {}
    ThreadSafe(const ThreadSafe&) = delete;
    ThreadSafe& operator=(const ThreadSafe&) = delete;

    // The label of the object's serial queue: its class and type arguments, the same for every object of
    // one type ("ThreadSafeDictionary<Endpoint, Date>").
    const std::string& label() const { return label_; }

    std::size_t count() const {
        return read([](const Collection& c) { return c.size(); });
    }
    bool isEmpty() const {
        return read([](const Collection& c) { return c.empty(); });
    }
    // A copy of the contents, taken in one step; iterating it is untouched by later changes.
    Collection snapshot() const {
        return read([](const Collection& c) { return c; });
    }
    // Runs `fn` on the contents in one step: for compound changes that must not interleave.
    template <class F>
    auto withCollection(F&& fn) {
        return write([&](Collection& c) { return fn(c); });
    }

  protected:
    template <class F>
    auto read(F&& fn) const {
        return const_cast<ThreadSafe*>(this)->exclusive(
            [&] { return fn(static_cast<const Collection&>(collection_)); });
    }
    template <class F>
    auto write(F&& fn) {
        return exclusive([&] { return fn(collection_); });
    }

    // forEach: the body runs on a copy so that it may change the object without invalidating the walk.
    template <class F>
    void forEachElement(F&& body) const {
        const_cast<ThreadSafe*>(this)->exclusive([&] {
            const Collection copy = collection_;
            for (const auto& element : copy) body(element);
        });
    }

    // Runs `body` (then `completion`, if any) on the serial queue; returns at once.
    void submit(std::function<void(Collection&)> body) {
        std::call_once(queueOnce_, [this] { queue_ = std::make_unique<SerialQueue>(label_); });
        pending_.fetch_add(1, std::memory_order_acq_rel);
        queue_->async([this, body = std::move(body)] {
            {
                std::lock_guard lock(mutex_);
                const Owner owner(owner_);
                body(collection_);
            }
            pending_.fetch_sub(1, std::memory_order_acq_rel);
        });
    }

  private:
    // Marks the thread that holds the lock, so nested calls from it run inline.
    struct Owner {
        explicit Owner(std::atomic<std::thread::id>& slot)
            : slot_(slot), previous_(slot.exchange(std::this_thread::get_id())) {}
        ~Owner() { slot_.store(previous_); }
        std::atomic<std::thread::id>& slot_;
        std::thread::id previous_;
    };

    template <class F>
    auto exclusive(F&& fn) -> std::invoke_result_t<F&> {
        using Result = std::invoke_result_t<F&>;
        if (owner_.load() == std::this_thread::get_id()) return fn();
        if (pending_.load(std::memory_order_acquire) > 0 && !queue_->isCurrent()) {
            // Earlier asynchronous work must be visible: take a turn on the queue behind it.
            if constexpr (std::is_void_v<Result>) {
                queue_->sync([&] { lockedRun(fn); });
                return;
            } else {
                std::optional<Result> result;
                queue_->sync([&] { result.emplace(lockedRun(fn)); });
                return std::move(*result);
            }
        }
        return lockedRun(fn);
    }

    template <class F>
    auto lockedRun(F& fn) {
        std::lock_guard lock(mutex_);
        const Owner owner(owner_);
        return fn();
    }

    const std::string label_;
    Collection collection_{};
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<int> pending_{0};
    std::once_flag queueOnce_;
    // Last member: destroyed first, so queued work still finds the collection.
    std::unique_ptr<SerialQueue> queue_;
};

// An array whose every access is serialised. Indices outside the contents give no element and change nothing.
template <class T>
class ThreadSafeArray : public ThreadSafe<std::vector<T>> {
    using Base = ThreadSafe<std::vector<T>>;

  public:
    ThreadSafeArray() : Base(queueLabel<T>("ThreadSafeArray")) {}
    explicit ThreadSafeArray(std::vector<T> elements)
        : Base(queueLabel<T>("ThreadSafeArray"), std::move(elements)) {}
    ThreadSafeArray(std::initializer_list<T> elements)
        : Base(queueLabel<T>("ThreadSafeArray"), std::vector<T>(elements)) {}

    std::optional<T> element(std::size_t index) const {
        return this->read([&](const std::vector<T>& c) {
            return index < c.size() ? std::optional<T>(c[index]) : std::nullopt;
        });
    }
    // Replaces (never appends); false when the index is outside the contents.
    bool set(std::size_t index, T value) {
        return this->write([&](std::vector<T>& c) {
            if (index >= c.size()) return false;
            c[index] = std::move(value);
            return true;
        });
    }
    // Changes the element in place in one step.
    template <class F>
    bool modify(std::size_t index, F&& change) {
        return this->write([&](std::vector<T>& c) {
            if (index >= c.size()) return false;
            change(c[index]);
            return true;
        });
    }
    std::optional<T> first() const {
        return this->read(
            [](const std::vector<T>& c) { return c.empty() ? std::nullopt : std::optional<T>(c.front()); });
    }
    std::optional<T> last() const {
        return this->read(
            [](const std::vector<T>& c) { return c.empty() ? std::nullopt : std::optional<T>(c.back()); });
    }
    std::size_t startIndex() const { return 0; }
    std::size_t endIndex() const { return this->count(); }
    std::size_t indexAfter(std::size_t index) const { return index + 1; }

    void append(T value) {
        this->write([&](std::vector<T>& c) { c.push_back(std::move(value)); });
    }
    // Replaces the elements in [from, to) with `elements` in one step; out-of-range bounds are clamped.
    void replaceSubrange(std::size_t from, std::size_t to, std::vector<T> elements) {
        this->write([&](std::vector<T>& c) {
            to = std::min(to, c.size());
            from = std::min(from, to);
            c.erase(c.begin() + static_cast<std::ptrdiff_t>(from),
                    c.begin() + static_cast<std::ptrdiff_t>(to));
            c.insert(c.begin() + static_cast<std::ptrdiff_t>(from), std::make_move_iterator(elements.begin()),
                     std::make_move_iterator(elements.end()));
        });
    }
    void removeAll() {
        this->write([](std::vector<T>& c) { c.clear(); });
    }
    template <class F>
    void forEach(F&& body) const {
        this->forEachElement(body);
    }

    void asyncElement(std::size_t index, std::function<void(std::optional<T>)> completion) {
        this->submit([index, completion = std::move(completion)](std::vector<T>& c) {
            completion(index < c.size() ? std::optional<T>(c[index]) : std::nullopt);
        });
    }
    void asyncSet(T value, std::size_t index, std::function<void()> completion = nullptr) {
        this->submit(
            [value = std::move(value), index, completion = std::move(completion)](std::vector<T>& c) mutable {
                if (index < c.size()) c[index] = std::move(value);
                if (completion) completion();
            });
    }
    void asyncAppend(T value, std::function<void()> completion = nullptr) {
        this->submit(
            [value = std::move(value), completion = std::move(completion)](std::vector<T>& c) mutable {
                c.push_back(std::move(value));
                if (completion) completion();
            });
    }

    // Walks the live object index by index: elements appended meanwhile are seen.
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        Iterator(const ThreadSafeArray* owner, std::size_t index) : owner_(owner), index_(index) { load(); }
        const T& operator*() const { return *current_; }
        Iterator& operator++() {
            ++index_;
            load();
            return *this;
        }
        bool operator==(const Iterator& other) const { return !current_ && !other.current_; }

      private:
        void load() { current_ = owner_ ? owner_->element(index_) : std::nullopt; }
        const ThreadSafeArray* owner_;
        std::size_t index_;
        std::optional<T> current_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(nullptr, 0); }
};

// A set whose every access is serialised.
template <class T, class Hash = std::hash<T>>
class ThreadSafeSet : public ThreadSafe<std::unordered_set<T, Hash>> {
    using Collection = std::unordered_set<T, Hash>;

  public:
    ThreadSafeSet() : ThreadSafe<Collection>(queueLabel<T>("ThreadSafeSet")) {}

    // The member at `position` in the set's iteration order; none past the end.
    std::optional<T> element(std::size_t position) const {
        return this->read([&](const Collection& c) { return memberAt(c, position); });
    }
    // Adds the member when absent. Returns whether it was added and the member now in the set.
    std::pair<bool, T> insert(T value) {
        return this->write([&](Collection& c) {
            auto [it, inserted] = c.insert(std::move(value));
            return std::pair<bool, T>(inserted, *it);
        });
    }
    // Inserts or replaces the equal member; returns the member replaced.
    std::optional<T> update(T value) {
        return this->write([&](Collection& c) {
            std::optional<T> old;
            if (auto it = c.find(value); it != c.end()) {
                old = *it;
                c.erase(it);
            }
            c.insert(std::move(value));
            return old;
        });
    }
    bool contains(const T& value) const {
        return this->read([&](const Collection& c) { return c.count(value) > 0; });
    }
    std::size_t capacity() const {
        return this->read([](const Collection& c) { return c.bucket_count(); });
    }
    void reserveCapacity(std::size_t n) {
        this->write([n](Collection& c) { c.reserve(n); });
    }
    template <class F>
    void forEach(F&& body) const {
        this->forEachElement(body);
    }
    // Reads the member at `position` on the queue and calls the completion with it there.
    void asyncElement(std::size_t position, std::function<void(std::optional<T>)> completion) {
        this->submit([position, completion = std::move(completion)](Collection& c) {
            completion(memberAt(c, position));
        });
    }
    void asyncInsert(T value, std::function<void(bool, T)> completion = nullptr) {
        this->submit([value = std::move(value), completion = std::move(completion)](Collection& c) mutable {
            auto [it, inserted] = c.insert(std::move(value));
            if (completion) completion(inserted, *it);
        });
    }

  private:
    static std::optional<T> memberAt(const Collection& c, std::size_t position) {
        if (position >= c.size()) return std::nullopt;
        return *std::next(c.begin(), static_cast<std::ptrdiff_t>(position));
    }
};

// A dictionary whose every access is serialised.
template <class K, class V, class Hash = std::hash<K>>
class ThreadSafeDictionary : public ThreadSafe<std::unordered_map<K, V, Hash>> {
    using Collection = std::unordered_map<K, V, Hash>;

  public:
    ThreadSafeDictionary() : ThreadSafe<Collection>(queueLabel<K, V>("ThreadSafeDictionary")) {}

    std::optional<V> value(const K& key) const {
        return this->read([&](const Collection& c) {
            auto it = c.find(key);
            return it == c.end() ? std::nullopt : std::optional<V>(it->second);
        });
    }
    // Stores the value; nullopt removes the key.
    void setValue(const K& key, std::optional<V> value) {
        this->write([&](Collection& c) {
            if (value) {
                c.insert_or_assign(key, std::move(*value));
            } else {
                c.erase(key);
            }
        });
    }
    // Reads, changes and stores the optional value in one step (nullopt afterwards removes the key).
    template <class F>
    void modify(const K& key, F&& change) {
        this->write([&](Collection& c) {
            auto it = c.find(key);
            std::optional<V> current = it == c.end() ? std::nullopt : std::optional<V>(it->second);
            change(current);
            if (current) {
                c.insert_or_assign(key, std::move(*current));
            } else if (it != c.end()) {
                c.erase(it);
            }
        });
    }
    // The body gets each (key, value) pair.
    template <class F>
    void forEach(F&& body) const {
        this->forEachElement([&](const auto& pair) { body(pair.first, pair.second); });
    }
    void asyncValue(K key, std::function<void(std::optional<V>)> completion) {
        this->submit([key = std::move(key), completion = std::move(completion)](Collection& c) {
            auto it = c.find(key);
            completion(it == c.end() ? std::nullopt : std::optional<V>(it->second));
        });
    }
    // Stores (it cannot remove), then calls the completion.
    void asyncSetValue(V value, K key, std::function<void()> completion = nullptr) {
        this->submit([value = std::move(value), key = std::move(key),
                      completion = std::move(completion)](Collection& c) mutable {
            c.insert_or_assign(std::move(key), std::move(value));
            if (completion) completion();
        });
    }
};

}  // namespace hv::api
