#pragma once

#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

// Growable array of trivially copyable items whose growth failure is reported, not thrown:
// the extension is built without C++ exceptions and must answer MemoryError instead of aborting.
template <typename T>
class Vec final {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Vec() noexcept = default;
    Vec(const Vec&) = delete;
    Vec& operator=(const Vec&) = delete;
    ~Vec() { std::free(data_); }

    [[nodiscard]] size_t size() const noexcept { return size_; }
    [[nodiscard]] T* data() noexcept { return data_; }
    [[nodiscard]] const T* data() const noexcept { return data_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }

    // Sets MemoryError on failure.
    [[nodiscard]] bool push(const T& item) noexcept {
        if (size_ == capacity_) [[unlikely]] {
            if (!grow(size_ + 1)) return false;
        }
        data_[size_++] = item;
        return true;
    }

    [[nodiscard]] bool reserve(size_t wanted) noexcept {
        return wanted <= capacity_ || grow(wanted);
    }

    // Sets MemoryError on failure; new items are zeroed.
    [[nodiscard]] bool resize_zeroed(size_t n) noexcept {
        if (!reserve(n)) return false;
        if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
        return true;
    }

    void clear() noexcept { size_ = 0; }

private:
    [[gnu::noinline]] bool grow(size_t wanted) noexcept {
        size_t cap = capacity_ ? capacity_ * 2 : 8;
        if (cap < wanted) cap = wanted;
        if (cap > PY_SSIZE_T_MAX / sizeof(T)) {
            PyErr_NoMemory();
            return false;
        }
        void* fresh = std::realloc(static_cast<void*>(data_), cap * sizeof(T));
        if (!fresh) {
            PyErr_NoMemory();
            return false;
        }
        data_ = static_cast<T*>(fresh);
        capacity_ = cap;
        return true;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
