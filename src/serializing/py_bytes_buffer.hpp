#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

// A bytes object used as a growable byte array: written in place, grown by resizing, and
// handed out as the result without a copy.
class PyBytesBuffer final {
public:
    static constexpr size_t INITIAL_CAPACITY = 8;

    PyBytesBuffer() noexcept = default;
    PyBytesBuffer(const PyBytesBuffer&) = delete;
    PyBytesBuffer& operator=(const PyBytesBuffer&) = delete;
    ~PyBytesBuffer() { Py_XDECREF(bytes_); }

    // Creates the object with `capacity` bytes of room; MemoryError on failure.
    [[nodiscard]] bool init(size_t capacity) noexcept;

    [[nodiscard]] bool reserve(size_t k) noexcept {
        if (k <= capacity_ - len_) [[likely]]
            return true;
        return grow(k);
    }

    [[nodiscard]] bool push(uint8_t b) noexcept {
        if (!reserve(1)) [[unlikely]]
            return false;
        data_[len_++] = b;
        return true;
    }

    [[nodiscard]] bool extend_from_slice(const void* src, size_t n) noexcept {
        if (!reserve(n)) [[unlikely]]
            return false;
        std::memcpy(data_ + len_, src, n);
        len_ += n;
        return true;
    }

    // Direct writes after reserve().
    uint8_t* tail() noexcept { return data_ + len_; }
    void advance(size_t n) noexcept { len_ += n; }

    [[nodiscard]] size_t len() const noexcept { return len_; }
    [[nodiscard]] size_t capacity() const noexcept { return capacity_; }

    // The finished bytes object, cut to the written length; nullptr with MemoryError set.
    [[nodiscard]] PyObject* finish() noexcept;

private:
    [[gnu::noinline]] bool grow(size_t k) noexcept;

    PyObject* bytes_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t len_ = 0;
    size_t capacity_ = 0;
};
