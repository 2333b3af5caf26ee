/*
 * Maps each key of the custom_types dict to its callable and looks callables up by an identifier's
 * Python hash and equality. build walks the dict once, checking that it is a dict and that every
 * value is callable; when a later key equals an earlier one, it replaces that entry's callable.
 * find gives a borrowed callable that stays valid as long as the table does, and the destructor
 * drops the table's references to the callables.
 */
#include "deserializing/converter_table.hpp"

#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

ConverterTable::~ConverterTable() {
    table_.for_each([](const auto& slot) { Py_DECREF(slot.value); });
}

bool ConverterTable::build(PyObject* dict) noexcept {
    // A non-dict argument fails before any entry is read.
    if (!PyDict_Check(dict)) {
        ToPyErr::to_py_error(msg::CUSTOM_TYPES_NOT_DICT, PyExc_TypeError);
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyCallable_Check(value)) {
            ToPyErr::to_py_error(msg::CUSTOM_TYPES_FUNCTION, PyExc_TypeError);
            return false;
        }
        // Hashing and comparing run user code that may mutate `dict`.
        PyPointer held_key = PyPointer::borrow(key);
        PyPointer held_value = PyPointer::borrow(value);
        Py_hash_t h = PyObject_Hash(key);
        if (h == -1) return false;
        auto* slot = table_.find(key, h, PyKey::equal);
        if (slot) {
            // An equal key is already present, so its callable is replaced; Py_SETREF drops the
            // old callable.
            Py_SETREF(slot->value, held_value.release());
        } else {
            if (!table_.insert_new(key, h, value)) return false;
            (void)held_value.release();
        }
    }
    return true;
}

PyObject* ConverterTable::find(PyObject* identifier) noexcept {
    // An empty table answers without hashing the identifier, so no user code runs.
    if (table_.size() == 0) return nullptr;
    PyKey key{identifier};
    Py_hash_t h = key.hash();
    if (h == -1) return nullptr;
    auto* slot = table_.find(identifier, h, PyKey::equal);
    return slot ? slot->value : nullptr;
}
