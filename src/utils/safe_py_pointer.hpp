#pragma once

#include <Python.h>

#include <utility>

// Owns one strong reference. Raw PyObject* elsewhere in the code is always borrowed.
class PyPointer final {
public:
    PyPointer() noexcept = default;
    explicit PyPointer(PyObject* owned) noexcept : obj_(owned) {}
    static PyPointer borrow(PyObject* borrowed) noexcept { return PyPointer(Py_NewRef(borrowed)); }

    PyPointer(const PyPointer&) = delete;
    PyPointer& operator=(const PyPointer&) = delete;
    PyPointer(PyPointer&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyPointer& operator=(PyPointer&& other) noexcept {
        if (this != &other) {
            reset();
            obj_ = std::exchange(other.obj_, nullptr);
        }
        return *this;
    }
    ~PyPointer() { Py_XDECREF(obj_); }

    [[nodiscard]] PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Hands the reference over to a container that steals it.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
    void reset(PyObject* owned = nullptr) noexcept {
        PyObject* old = std::exchange(obj_, owned);
        Py_XDECREF(old);
    }

private:
    PyObject* obj_ = nullptr;
};
