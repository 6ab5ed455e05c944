#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace hv::log {

// A fixed number of slots that keeps the most recent elements: once full, each write replaces the oldest.
// The slots' memory is reserved up front and only touched as they fill. Not thread safe; its owner guards it.
template <typename T>
class RingBuffer {
  public:
    explicit RingBuffer(std::size_t count) : capacity_(count) { slots_.reserve(count); }

    std::size_t capacity() const { return capacity_; }
    // The slots fill in order and are never emptied, so the filled ones are the elements.
    std::size_t size() const { return slots_.size(); }

    // Puts `element` in the next slot and leaves in `element` what the slot held (the oldest element, or a
    // default one), so that its owner can release it outside a lock.
    void exchange(T& element) {
        if (capacity_ == 0) return;
        if (slots_.size() < capacity_) {
            slots_.push_back(std::move(element));
            element = T();
        } else {
            std::swap(slots_[next_], element);
        }
        next_ = (next_ + 1) % capacity_;
    }

    // Calls fn(element) from the oldest element to the newest.
    template <typename Fn>
    void forEachOldestFirst(Fn&& fn) const {
        for (std::size_t i = 0; i < size(); ++i) fn(slots_[index(i)]);
    }

    // Calls fn(element) from the newest element to the oldest.
    template <typename Fn>
    void forEachNewestFirst(Fn&& fn) const {
        for (std::size_t i = size(); i-- > 0;) fn(slots_[index(i)]);
    }

  private:
    // The slot of the i-th oldest element.
    std::size_t index(std::size_t i) const { return (next_ + capacity_ - size() + i) % capacity_; }

    std::size_t capacity_;
    std::vector<T> slots_;
    std::size_t next_ = 0;
};

}  // namespace hv::log
