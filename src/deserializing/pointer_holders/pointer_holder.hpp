#pragma once

#include <Python.h>

#include <cstdint>

// The reader's side of string sharing: every string read in full, numbered in reading order.
class PointerHolder {
public:
    virtual ~PointerHolder() = default;
    // Takes a new reference to `s` and gives it the next index. MemoryError on failure.
    [[nodiscard]] virtual bool insert(PyObject* s) noexcept = 0;
    // A new reference to entry `index`, or nullptr with "Corrupted data" set.
    [[nodiscard]] virtual PyObject* safe_get(uint64_t index) noexcept = 0;
};
