#include "serializing/compound_types.hpp"

#include <cstdlib>

#include "format.hpp"
#include "serializing/primitives.hpp"
#include "serializing/utils.hpp"
#include "utils/compat.hpp"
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

// Walks a dict's items while no user code runs, so the entry array is looked up only once.
class DictItems {
public:
    explicit DictItems(PyObject* d) noexcept : dict_(d) {
#ifdef PYTOLVE_DIRECT_DICT
        entries_ = compat::dict_entries(d, width_, count_);
#endif
    }
    [[nodiscard]] bool next(PyObject** key, PyObject** value) noexcept {
#ifdef PYTOLVE_DIRECT_DICT
        if (entries_) [[likely]] {
            while (pos_ < count_ && !entries_[static_cast<size_t>(pos_) * width_ + 1]) ++pos_;
            if (pos_ >= count_) return false;
            *key = entries_[static_cast<size_t>(pos_) * width_];
            *value = entries_[static_cast<size_t>(pos_) * width_ + 1];
            ++pos_;
            return true;
        }
#endif
        return PyDict_Next(dict_, &pos_, key, value);
    }

private:
    PyObject* dict_;
    Py_ssize_t pos_ = 0;
#ifdef PYTOLVE_DIRECT_DICT
    PyObject* const* entries_ = nullptr;
    size_t width_ = 0;
    Py_ssize_t count_ = 0;
#endif
};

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

// The first dict's keys in column order, each held. Records decoded from one source usually
// share their key objects in the same order, so a later dict whose keys are the very same
// objects in the same order needs no lookup; the column table is built only for the others.
class Columns {
public:
    Columns() noexcept = default;
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;
    ~Columns() {
        for (size_t i = 0; i < size_; ++i) Py_DECREF(keys_[i]);
        if (keys_ != small_) std::free(keys_);
    }

    [[nodiscard]] bool reserve(size_t k) noexcept {
        if (k <= SMALL) return true;
        if (k > PY_SSIZE_T_MAX / sizeof(PyObject*)) {
            PyErr_NoMemory();
            return false;
        }
        keys_ = static_cast<PyObject**>(std::malloc(k * sizeof(PyObject*)));
        if (!keys_) {
            keys_ = small_;
            PyErr_NoMemory();
            return false;
        }
        return true;
    }
    // After reserve(k), at most k times.
    void push(PyObject* key) noexcept { keys_[size_++] = Py_NewRef(key); }
    [[nodiscard]] size_t size() const noexcept { return size_; }
    [[nodiscard]] PyObject* operator[](size_t i) const noexcept { return keys_[i]; }

    // True when d's keys are this list's key objects in the same order (d has size() items).
    [[nodiscard]] bool same_order(PyObject* d) const noexcept {
        PyObject* key;
        PyObject* value;
        DictItems items(d);
        for (size_t j = 0; items.next(&key, &value); ++j)
            if (j >= size_ || key != keys_[j]) return false;
        return true;
    }

    // The key -> column table, built on first use.
    [[nodiscard]] ColumnTable* table() noexcept {
        if (!table_built_) {
            for (size_t i = 0; i < size_; ++i)
                if (!table_.insert_new(keys_[i], str_hash(keys_[i]), i)) return nullptr;
            table_built_ = true;
        }
        return &table_;
    }

private:
    static constexpr size_t SMALL = 16;
    PyObject* small_[SMALL];
    PyObject** keys_ = small_;
    size_t size_ = 0;
    ColumnTable table_;
    bool table_built_ = false;
};

}  // namespace

StructuredResult encode_structured_list(PyObject* seq, bool is_list, Py_ssize_t n, PyObject* first,
                                        Encoder& enc) noexcept {
    PyPointer held_first = PyPointer::borrow(first);
    if (!compat::dict_has_only_str_keys(first)) return StructuredResult::Declined;
    size_t k = static_cast<size_t>(PyDict_GET_SIZE(first));
    Columns columns;
    if (!columns.reserve(k)) return StructuredResult::Failed;
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (columns.size() < k && compat::dict_next(first, &pos, &key, &value)) columns.push(key);

    // Hashing a str-subclass key runs user code, so the list is re-read on every step.
    for (Py_ssize_t i = 1; i < n; ++i) {
        if (Py_SIZE(seq) != n) {
            ToPyErr::to_py_error(msg::LIST_CHANGED, SERIALIZATION_ERROR_TYPE);
            return StructuredResult::Failed;
        }
        PyObject* d = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
        if (!PyDict_CheckExact(d) || static_cast<size_t>(PyDict_GET_SIZE(d)) != k)
            return StructuredResult::Declined;
        if (columns.same_order(d)) continue;
        ColumnTable* table = columns.table();
        if (!table) return StructuredResult::Failed;
        PyPointer held = PyPointer::borrow(d);
        pos = 0;
        size_t column;
        while (compat::dict_next(d, &pos, &key, &value))
            if (!column_of(*table, key, column)) return StructuredResult::Declined;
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
        while (compat::dict_next(first, &pos, &key, &value)) {
            if (written == k || !PyUnicode_CheckExact(key)) return fail_changed();
            if (key != columns[written]) {
                ColumnTable* table = columns.table();
                if (!table) return StructuredResult::Failed;
                size_t column;
                if (!column_of(*table, key, column) || column != written) return fail_changed();
            }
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
        // Keys in column order are taken without lookups; no user code runs meanwhile.
        size_t filled = 0;
        bool in_order = true;
        DictItems items(d);
        while (items.next(&key, &value)) {
            if (filled == k || key != columns[filled]) {
                in_order = false;
                break;
            }
            slots.items[filled++] = Py_NewRef(value);
        }
        if (!in_order) {
            slots.clear();
            ColumnTable* table = columns.table();
            if (!table) return StructuredResult::Failed;
            pos = 0;
            filled = 0;
            while (compat::dict_next(d, &pos, &key, &value)) {
                size_t column;
                // Taken before the lookup: a str-subclass key's hash may empty the dict.
                PyPointer held_value = PyPointer::borrow(value);
                if (!column_of(*table, key, column) || slots.items[column]) return fail_changed();
                slots.items[column] = held_value.release();
                ++filled;
            }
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
