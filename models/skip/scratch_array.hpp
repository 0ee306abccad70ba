// A growable array of trivially copyable items for a worker thread's scratch: growth
// reports failure (false) instead of throwing, so a sweep can stop cleanly on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace korvex {

// Items sit in one heap block that the array owns, the first size_ of capacity_ slots in use. Both
// push and resize grow it through reserve, and a false from any of the three leaves items, size
// and capacity as they were.
template <class T>
class ScratchArray {
    // realloc moves items as raw bytes and the destructor only frees the block, so T must need
    // neither a copy constructor nor a destructor call.
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ScratchArray() noexcept = default;
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { std::free(items_); }

    bool reserve(std::size_t count) noexcept {
        if (count <= capacity_) return true;
        // From capacity 64, a request for 65 gives 128 and one for 500 gives exactly 500.
        std::size_t grown = capacity_ < 64 ? 64 : capacity_ * 2;
        if (grown < count) grown = count;
        // Tested before the multiplication below, which could otherwise wrap to a block too small.
        if (grown > SIZE_MAX / sizeof(T)) return false;
        // Kept apart from items_ because a failed realloc leaves the old block allocated and still
        // owned here.
        void* moved = std::realloc(items_, grown * sizeof(T));
        if (moved == nullptr) return false;
        items_ = static_cast<T*>(moved);
        capacity_ = grown;
        return true;
    }
    bool push(const T& item) noexcept {
        if (size_ == capacity_ && !reserve(size_ + 1)) return false;
        items_[size_++] = item;
        return true;
    }
    // `count` items, those beyond the old size left unwritten.
    bool resize(std::size_t count) noexcept {
        if (!reserve(count)) return false;
        size_ = count;
        return true;
    }
    // Keeps the block, so refilling up to capacity_ cannot fail.
    void clear() noexcept { size_ = 0; }
    void swap(ScratchArray& other) noexcept {
        T* items = items_;
        items_ = other.items_;
        other.items_ = items;
        const std::size_t size = size_, capacity = capacity_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.size_ = size;
        other.capacity_ = capacity;
    }
    std::size_t size() const noexcept { return size_; }
    T* data() noexcept { return items_; }
    const T* data() const noexcept { return items_; }
    T& operator[](std::size_t i) noexcept { return items_[i]; }
    const T& operator[](std::size_t i) const noexcept { return items_[i]; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace korvex
