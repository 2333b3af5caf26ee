/*
 * Implements creating, growing and handing out the bytes-backed buffer. After a failed resize
 * every field is reset, so later grow or finish calls report MemoryError. finish trims the object
 * to the written length and hands over ownership.
 */
#include "serializing/py_bytes_buffer.hpp"

bool PyBytesBuffer::init(size_t capacity) noexcept {
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity));
    if (!bytes_) {
        PyErr_NoMemory();
        return false;
    }
    data_ = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_));
    len_ = 0;
    capacity_ = capacity;
    return true;
}

bool PyBytesBuffer::grow(size_t k) noexcept {
    if (!bytes_) {
        PyErr_NoMemory();
        return false;
    }
    // This is checked before len_ + k is formed, so the sum cannot pass PY_SSIZE_T_MAX.
    if (k > static_cast<size_t>(PY_SSIZE_T_MAX) - len_) {
        PyErr_NoMemory();
        return false;
    }
    size_t wanted = len_ + k;
    size_t doubled = capacity_ > static_cast<size_t>(PY_SSIZE_T_MAX) / 2
                         ? static_cast<size_t>(PY_SSIZE_T_MAX)
                         : capacity_ * 2;
    // Takes the larger of the doubled capacity and the exact need: capacity 8, length 6 and k 20
    // give max(16, 26) = 26.
    size_t fresh = doubled > wanted ? doubled : wanted;
    // On failure the interpreter has already released the object.
    if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(fresh)) < 0) {
        bytes_ = nullptr;
        data_ = nullptr;
        capacity_ = 0;
        len_ = 0;
        PyErr_NoMemory();
        return false;
    }
    data_ = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_));
    capacity_ = fresh;
    return true;
}

PyObject* PyBytesBuffer::finish() noexcept {
    if (!bytes_) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (len_ != capacity_ && _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(len_)) < 0) {
        bytes_ = nullptr;
        return nullptr;
    }
    PyObject* out = bytes_;
    bytes_ = nullptr;
    data_ = nullptr;
    len_ = capacity_ = 0;
    return out;
}
