/*
 * Keeps each string that one load_bytes call reads in full in a growable vector, so a string's
 * index is its position in insertion order. insert takes its own reference only after the push
 * succeeds, safe_get bounds-checks the index and returns a new reference, and the destructor drops
 * every stored reference.
 */
#pragma once

#include <Python.h>

#include "deserializing/pointer_holders/pointer_holder.hpp"
#include "deserializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"
#include "utils/vec.hpp"

class VecPointerHolder final : public PointerHolder {
public:
    VecPointerHolder() noexcept = default;
    ~VecPointerHolder() override {
        for (size_t i = 0; i < strings_.size(); ++i) Py_DECREF(strings_[i]);
    }

    [[nodiscard]] bool insert(PyObject* s) noexcept override {
        // Pushing before the increment means a failed push leaves no extra reference behind.
        if (!strings_.push(s)) return false;
        Py_INCREF(s);
        return true;
    }

    [[nodiscard]] PyObject* safe_get(uint64_t index) noexcept override {
        // An index at or past size() points to a string not yet read, and is reported as corrupted
        // data.
        if (index < strings_.size()) [[likely]]
            return Py_NewRef(strings_[index]);
        ToPyErr::to_py_error(msg::CORRUPTED, DESERIALIZATION_ERROR_TYPE);
        return nullptr;
    }

    [[nodiscard]] size_t size() const noexcept { return strings_.size(); }

private:
    Vec<PyObject*> strings_;
};
