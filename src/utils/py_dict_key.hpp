#pragma once

#include <Python.h>

// A Python object as a map key with the interpreter's own hash and equality, so that 1, 1.0
// and True are one key. The map that stores it keeps the object alive.
struct PyKey final {
    PyObject* obj;

    // -1 with the error cleared when the object cannot be hashed: it matches nothing.
    [[nodiscard]] Py_hash_t hash() const noexcept {
        Py_hash_t h = PyObject_Hash(obj);
        if (h == -1) PyErr_Clear();
        return h;
    }

    // Errors in __eq__ count as "not equal" and are cleared.
    [[nodiscard]] static bool equal(PyObject* stored, PyObject* looked_up) noexcept {
        int r = PyObject_RichCompareBool(looked_up, stored, Py_EQ);
        if (r < 0) PyErr_Clear();
        return r == 1;
    }
};
