#pragma once

// The only place that knows which CPython version it is built for.

#include <Python.h>

#include <cstddef>

namespace compat {

// Writes |v| into n bytes, little-endian, unsigned. v must be an exact int and n large enough.
[[nodiscard]] inline bool long_magnitude_le(PyObject* v, unsigned char* out, size_t n) {
    PyObject* mag = PyNumber_Absolute(v);
    if (!mag) return false;
#if PY_VERSION_HEX >= 0x030D0000
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(mag), out, n, 1, 0, 1);
#else
    int rc = _PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(mag), out, n, 1, 0);
#endif
    Py_DECREF(mag);
    return rc == 0;
}

[[nodiscard]] inline PyObject* long_from_magnitude_le(const unsigned char* bytes, size_t n) {
    return _PyLong_FromByteArray(bytes, n, 1, 0);
}

[[nodiscard]] inline int long_sign(PyObject* v) { return _PyLong_Sign(v); }

[[nodiscard]] inline size_t long_num_bits(PyObject* v) { return _PyLong_NumBits(v); }

[[nodiscard]] inline PyObject* new_presized_dict(Py_ssize_t n) { return _PyDict_NewPresized(n); }

}  // namespace compat
