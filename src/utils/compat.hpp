#pragma once

// The only place that knows which CPython version it is built for.

#include <Python.h>

#include <cstddef>
#include <cstdint>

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

// The value of an exact int held in a single digit, read inline; false for larger ones.
[[nodiscard]] inline bool long_compact_value(PyObject* v, long long& out) noexcept {
    auto* lv = reinterpret_cast<PyLongObject*>(v);
    if (!PyUnstable_Long_IsCompact(lv)) return false;
    out = PyUnstable_Long_CompactValue(lv);
    return true;
}

// Dict iteration without a call per item. On the interpreters whose dict layout is known (3.12
// and 3.13 with the global lock) the entries of a combined table are read in place, exactly as
// PyDict_Next reads them; anything else goes through PyDict_Next. The layout is checked once at
// start-up (check_dict_layout) and the direct path stays off if the check fails.
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define PYTOLVE_DIRECT_DICT 1

// The head of the interpreter's private keys object; the index table and the entries follow.
struct DictKeysHead {
    Py_ssize_t dk_refcnt;
    uint8_t dk_log2_size;
    uint8_t dk_log2_index_bytes;
    uint8_t dk_kind;
    uint32_t dk_version;
    Py_ssize_t dk_usable;
    Py_ssize_t dk_nentries;
};
inline constexpr uint8_t DICT_KEYS_GENERAL = 0;  // entries: hash, key, value
inline constexpr uint8_t DICT_KEYS_UNICODE = 1;  // entries: key, value; every key an exact str

inline bool direct_dict = false;

// The entries of a combined table and their width in pointers, or nullptr.
inline PyObject* const* dict_entries(PyObject* d, size_t& width, Py_ssize_t& count) noexcept {
    auto* mp = reinterpret_cast<PyDictObject*>(d);
    if (!direct_dict || mp->ma_values) [[unlikely]]
        return nullptr;
    auto* keys = reinterpret_cast<const DictKeysHead*>(mp->ma_keys);
    if (keys->dk_kind > DICT_KEYS_UNICODE) [[unlikely]]
        return nullptr;
    width = keys->dk_kind == DICT_KEYS_UNICODE ? 2 : 3;
    count = keys->dk_nentries;
    const char* indices = reinterpret_cast<const char*>(keys) + sizeof(DictKeysHead);
    return reinterpret_cast<PyObject* const*>(indices + (size_t{1} << keys->dk_log2_index_bytes)) +
           (width - 2);
}
#endif

// PyDict_Next, inlined where the layout allows.
[[nodiscard]] inline bool dict_next(PyObject* d, Py_ssize_t* pos, PyObject** key,
                                    PyObject** value) noexcept {
#ifdef PYTOLVE_DIRECT_DICT
    size_t width;
    Py_ssize_t count;
    if (PyObject* const* entries = dict_entries(d, width, count)) [[likely]] {
        Py_ssize_t i = *pos;
        if (i < 0) return false;
        while (i < count && !entries[static_cast<size_t>(i) * width + 1]) ++i;
        if (i >= count) return false;
        *key = entries[static_cast<size_t>(i) * width];
        *value = entries[static_cast<size_t>(i) * width + 1];
        *pos = i + 1;
        return true;
    }
#endif
    return PyDict_Next(d, pos, key, value);
}

// The entries of a dict that holds exactly the k keys given, in that order, in a combined table
// without holes: entry j's key is at [j * width] and its value at [j * width + 1]. nullptr
// otherwise, and always where the layout is not known. Only for a dict that no one else has
// seen yet: its values may then be replaced in place.
[[nodiscard]] inline PyObject** dict_value_slots(PyObject* d, PyObject* const* keys, size_t k,
                                                 size_t& width) noexcept {
#ifdef PYTOLVE_DIRECT_DICT
    Py_ssize_t count;
    PyObject* const* entries = dict_entries(d, width, count);
    if (!entries || static_cast<size_t>(count) != k) return nullptr;
    for (size_t j = 0; j < k; ++j)
        if (entries[j * width] != keys[j]) return nullptr;
    return const_cast<PyObject**>(entries);
#else
    (void)d;
    (void)keys;
    (void)k;
    width = 0;
    return nullptr;
#endif
}

// True when every key of the dict is exactly a str; a str-keyed table says so without a scan.
[[nodiscard]] inline bool dict_has_only_str_keys(PyObject* d) noexcept {
#ifdef PYTOLVE_DIRECT_DICT
    if (direct_dict && !reinterpret_cast<PyDictObject*>(d)->ma_values &&
        reinterpret_cast<const DictKeysHead*>(reinterpret_cast<PyDictObject*>(d)->ma_keys)
                ->dk_kind == DICT_KEYS_UNICODE)
        return true;
#endif
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (dict_next(d, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

// Turns the direct path on if it reads two sample dicts exactly as PyDict_Next does. False
// with an exception set only when the samples cannot be built.
[[nodiscard]] inline bool check_dict_layout() noexcept {
#ifdef PYTOLVE_DIRECT_DICT
    PyObject* str_keyed = Py_BuildValue("{s:i,s:i,s:i}", "a", 1, "b", 2, "c", 3);
    PyObject* mixed = Py_BuildValue("{i:s,s:i}", 7, "x", "y", 8);
    bool ok = str_keyed && mixed && PyDict_DelItemString(str_keyed, "b") == 0;
    if (ok) {
        auto* sk = reinterpret_cast<const DictKeysHead*>(
            reinterpret_cast<PyDictObject*>(str_keyed)->ma_keys);
        auto* mk = reinterpret_cast<const DictKeysHead*>(
            reinterpret_cast<PyDictObject*>(mixed)->ma_keys);
        ok = sk->dk_kind == DICT_KEYS_UNICODE && mk->dk_kind == DICT_KEYS_GENERAL;
    }
    direct_dict = ok;
    PyObject* samples[] = {str_keyed, mixed};
    for (PyObject* d : samples) {
        if (!ok) break;
        Py_ssize_t a = 0, b = 0;
        PyObject *ka, *va, *kb, *vb;
        while (true) {
            bool more_a = PyDict_Next(d, &a, &ka, &va);
            bool more_b = dict_next(d, &b, &kb, &vb);
            if (more_a != more_b || (more_a && (ka != kb || va != vb || a != b))) ok = false;
            if (!more_a || !ok) break;
        }
    }
    direct_dict = ok;
    Py_XDECREF(str_keyed);
    Py_XDECREF(mixed);
    return !PyErr_Occurred();
#else
    return true;
#endif
}

}  // namespace compat
