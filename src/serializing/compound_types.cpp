#include "serializing/compound_types.hpp"

#include "format.hpp"
#include "serializing/primitives.hpp"
#include "serializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"
#include "utils/py_object_table.hpp"
#include "utils/vec.hpp"

namespace {

using ColumnTable = PyObjectTable<size_t>;

// A str subclass with the same text still matches a column; anything else does not.
bool column_of(ColumnTable& columns, PyObject* key, size_t& column) noexcept {
    if (!PyUnicode_Check(key)) return false;
    Py_hash_t h;
    PyPointer held;
    if (PyUnicode_CheckExact(key)) [[likely]] {
        h = str_hash(key);
    } else {
        // A str subclass may hash with user code, which could drop the key meanwhile.
        held = PyPointer::borrow(key);
        h = PyObject_Hash(key);
    }
    if (h == -1) {
        PyErr_Clear();
        return false;
    }
    auto* slot = columns.find(key, h, [](PyObject* a, PyObject* b) {
        return PyUnicode_Compare(a, b) == 0;
    });
    if (PyErr_Occurred()) PyErr_Clear();
    if (!slot) return false;
    column = slot->value;
    return true;
}

StructuredResult fail_changed() noexcept {
    ToPyErr::to_py_error(msg::DICT_KEYS_CHANGED, SERIALIZATION_ERROR_TYPE);
    return StructuredResult::Failed;
}

// Releases the references held in the slot vector.
struct Slots {
    Vec<PyObject*> items;
    ~Slots() { clear(); }
    void clear() noexcept {
        for (size_t i = 0; i < items.size(); ++i) Py_CLEAR(items[i]);
    }
};

}  // namespace

StructuredResult encode_structured_list(PyObject* seq, bool is_list, Py_ssize_t n, PyObject* first,
                                        Encoder& enc) noexcept {
    PyPointer held_first = PyPointer::borrow(first);
    ColumnTable columns;
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    size_t k = 0;
    while (PyDict_Next(first, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return StructuredResult::Declined;
        if (!columns.insert_new(key, str_hash(key), k++)) return StructuredResult::Failed;
    }

    // Hashing a str-subclass key runs user code, so the list is re-read on every step.
    for (Py_ssize_t i = 1; i < n; ++i) {
        if (Py_SIZE(seq) != n) {
            ToPyErr::to_py_error(msg::LIST_CHANGED, SERIALIZATION_ERROR_TYPE);
            return StructuredResult::Failed;
        }
        PyObject* d = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
        if (!PyDict_CheckExact(d) || static_cast<size_t>(PyDict_GET_SIZE(d)) != k)
            return StructuredResult::Declined;
        PyPointer held = PyPointer::borrow(d);
        pos = 0;
        size_t column;
        while (PyDict_Next(d, &pos, &key, &value))
            if (!column_of(columns, key, column)) return StructuredResult::Declined;
    }

    // Decided: from here on user code may run (converters), so every later step rechecks.
    uint8_t head[1 + 2 * VARINT255_MAX_LEN];
    head[0] = TAG_STRUCTURED_LIST;
    size_t len = 1 + encode_varint255(static_cast<uint64_t>(n), head + 1);
    len += encode_varint255(k, head + len);
    if (!enc.buf.extend_from_slice(head, len)) return StructuredResult::Failed;

    {
        PyPointer held = PyPointer::borrow(first);
        size_t written = 0;
        pos = 0;
        while (PyDict_Next(first, &pos, &key, &value)) {
            size_t column;
            if (written == k || !PyUnicode_CheckExact(key) || !column_of(columns, key, column) ||
                column != written)
                return fail_changed();
            PyPointer held_key = PyPointer::borrow(key);
            PyPointer held_value = PyPointer::borrow(value);
            if (!write_string(enc, key)) return StructuredResult::Failed;
            if (!serialize(value, enc)) return StructuredResult::Failed;
            ++written;
        }
        if (written != k) return fail_changed();
    }

    Slots slots;
    if (!slots.items.resize_zeroed(k)) return StructuredResult::Failed;
    for (Py_ssize_t i = 1; i < n; ++i) {
        if (Py_SIZE(seq) != n) {
            ToPyErr::to_py_error(msg::LIST_CHANGED, SERIALIZATION_ERROR_TYPE);
            return StructuredResult::Failed;
        }
        PyObject* d = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
        if (!PyDict_CheckExact(d) || static_cast<size_t>(PyDict_GET_SIZE(d)) != k)
            return fail_changed();
        PyPointer held = PyPointer::borrow(d);
        pos = 0;
        size_t filled = 0;
        while (PyDict_Next(d, &pos, &key, &value)) {
            size_t column;
            // Taken before the lookup: a str-subclass key's hash may empty the dict.
            PyPointer held_value = PyPointer::borrow(value);
            if (!column_of(columns, key, column) || slots.items[column]) return fail_changed();
            slots.items[column] = held_value.release();
            ++filled;
        }
        if (filled != k) return fail_changed();
        for (size_t c = 0; c < k; ++c) {
            PyPointer item(slots.items[c]);
            slots.items[c] = nullptr;
            if (!serialize(item.get(), enc)) return StructuredResult::Failed;
        }
    }
    return StructuredResult::Written;
}
