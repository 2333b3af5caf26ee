/*
 * Builds and looks up the table that maps a type object, by its address, to a registered
 * identifier, converter and subclass flag. build validates each custom_types entry, reads three
 * attributes from the value and stores owned references. It replaces any earlier record for the
 * same type while keeping subclass_entries_ equal to the number of flagged records. The destructor
 * drops both references in every record.
 */
#include "serializing/settings.hpp"

#include "serializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

namespace {
Py_hash_t pointer_hash(const void* p) noexcept {
    // Shifts out the low four bits, which alignment tends to leave at zero, so hashes do not all
    // share them; address 0x1000 hashes to 0x100.
    return static_cast<Py_hash_t>(reinterpret_cast<uintptr_t>(p) >> 4);
}
}  // namespace

CustomTypeTable::~CustomTypeTable() {
    table_.for_each([](const auto& slot) {
        Py_DECREF(slot.value.identifier);
        Py_DECREF(slot.value.converter);
    });
}

const CustomType* CustomTypeTable::find_exact(PyTypeObject* type) noexcept {
    PyObject* key = reinterpret_cast<PyObject*>(type);
    auto* slot = table_.find(key, pointer_hash(type), [](PyObject*, PyObject*) { return false; });
    return slot ? &slot->value : nullptr;
}

bool CustomTypeTable::build(PyObject* dict) noexcept {
    if (!PyDict_Check(dict)) {
        ToPyErr::to_py_error(msg::CUSTOM_TYPES_NOT_DICT, PyExc_TypeError);
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyType_Check(key)) {
            ToPyErr::to_py_error(msg::CUSTOM_TYPES_KEY, PyExc_TypeError);
            return false;
        }
        // Requires the exact registered class; an instance of a subclass of it is rejected.
        if (Py_TYPE(value) != reinterpret_cast<PyTypeObject*>(CUSTOM_TYPE_CLASS)) {
            ToPyErr::to_py_error(msg::CUSTOM_TYPES_VALUE, PyExc_TypeError);
            return false;
        }
        // Attribute reads may run user code that mutates `dict`; hold what we look at.
        PyPointer held_key = PyPointer::borrow(key);
        PyPointer held_value = PyPointer::borrow(value);
        PyPointer identifier(PyObject_GetAttr(value, ATTR_IDENTIFIER));
        if (!identifier) return false;
        PyPointer converter(PyObject_GetAttr(value, ATTR_CONVERTER));
        if (!converter) return false;
        PyPointer include(PyObject_GetAttr(value, ATTR_INCLUDE_SUBCLASSES));
        if (!include) return false;
        // Only the True object counts; any other value, including truthy ones like 1, means no
        // subclasses.
        bool subclasses = include.get() == Py_True;

        auto* type = reinterpret_cast<PyTypeObject*>(key);
        Py_hash_t h = pointer_hash(type);
        auto* slot = table_.find(key, h, [](PyObject*, PyObject*) { return false; });
        if (slot) {
            // A dict holds each key once, but a mutating attribute getter could re-add one.
            if (slot->value.include_subclasses) --subclass_entries_;
            Py_DECREF(slot->value.identifier);
            Py_DECREF(slot->value.converter);
            // Ownership moves from the PyPointers into the record, in place of the references just
            // dropped.
            slot->value = CustomType{identifier.release(), converter.release(), subclasses};
        } else {
            CustomType record{identifier.get(), converter.get(), subclasses};
            // References are released only after a successful insert, so on failure the PyPointers
            // still free them.
            if (!table_.insert_new(key, h, record)) return false;
            (void)identifier.release();
            (void)converter.release();
        }
        if (subclasses) ++subclass_entries_;
    }
    return true;
}
