#pragma once

#include <Python.h>

#include <cstdint>

#include "utils/compat.hpp"

// The key sequences of str-keyed dicts met more than once in one load_bytes call, each kept as a
// template dict (its keys, every value None). A dict whose keys are the very same objects in
// the same order is then a copy of the template with its values stored in place: copying
// clones the key table in one step instead of inserting key by key. Keys read through pointers
// are the same objects every time, so the records of a document (tweets, users, events) match.
class DictTemplates final {
public:
    static constexpr size_t MAX_KEYS = 256;

    DictTemplates() noexcept = default;
    DictTemplates(const DictTemplates&) = delete;
    DictTemplates& operator=(const DictTemplates&) = delete;
    ~DictTemplates() {
        for (Slot& s : slots_) Py_XDECREF(s.dict);
    }

    // The template for exactly these n keys (n <= MAX_KEYS), or nullptr. A sequence becomes a
    // template on its second sighting. Never fails: a template that cannot be made is skipped.
    [[nodiscard]] PyObject* find(PyObject* const* keys, size_t n) noexcept {
        uint64_t sig = n;
        for (size_t j = 0; j < n; ++j)
            sig = (sig ^ reinterpret_cast<uintptr_t>(keys[j])) * 0x9E3779B97F4A7C15ull;
        sig |= 1;
        Slot& s = slots_[(sig >> 40) & (SLOTS - 1)];
        if (s.sig != sig) {
            s.sig = sig;
            Py_CLEAR(s.dict);
            return nullptr;
        }
        size_t width;
        if (s.dict) return compat::dict_value_slots(s.dict, keys, n, width) ? s.dict : nullptr;
        s.dict = make(keys, n);
        return s.dict;
    }

private:
    static constexpr size_t SLOTS = 64;

    struct Slot {
        uint64_t sig = 0;
        PyObject* dict = nullptr;
    };

    static PyObject* make(PyObject* const* keys, size_t n) noexcept {
        PyObject* d = compat::new_presized_dict(static_cast<Py_ssize_t>(n));
        if (!d) {
            PyErr_Clear();
            return nullptr;
        }
        for (size_t j = 0; j < n; ++j) {
            if (PyDict_SetItem(d, keys[j], Py_None) < 0) {
                PyErr_Clear();
                Py_DECREF(d);
                return nullptr;
            }
        }
        size_t width;
        if (!compat::dict_value_slots(d, keys, n, width)) {
            Py_DECREF(d);
            return nullptr;
        }
        return d;
    }

    Slot slots_[SLOTS];
};
