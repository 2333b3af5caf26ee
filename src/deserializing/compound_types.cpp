#include "deserializing/compound_types.hpp"

#include "format.hpp"
#include "utils/compat.hpp"
#include "utils/vec.hpp"

namespace {

// Owns the key objects shared by every dict of the list.
struct KeyVector {
    Vec<PyObject*> keys;
    ~KeyVector() {
        for (size_t i = 0; i < keys.size(); ++i) Py_DECREF(keys[i]);
    }
};

PyObject* new_dict(size_t k) noexcept {
    PyObject* d = compat::new_presized_dict(static_cast<Py_ssize_t>(k));
    return d ? d : PyErr_NoMemory();
}

}  // namespace

PyObject* decode_list_of_structured_dicts(Decoder& dec) noexcept {
    uint64_t count, k;
    if (!decode_varint255(dec.data, dec.len, dec.pos, count)) return fail_end();
    if (!decode_varint255(dec.data, dec.len, dec.pos, k)) return fail_end();
    // Never written with no dicts; there would be no slot for the first dict's pairs.
    if (count == 0) return fail_corrupted();
    if (k > dec.left() || (k >= 1 && count > dec.left())) return fail_end();

    PyPointer seq(new_sequence(static_cast<Py_ssize_t>(count), dec.use_tuples));
    if (!seq) return nullptr;

    KeyVector keys;
    {
        PyPointer first(new_dict(static_cast<size_t>(k)));
        if (!first) return nullptr;
        for (uint64_t j = 0; j < k; ++j) {
            PyObject* key = deserialize_object(dec);
            if (!key) return nullptr;
            if (!keys.keys.push(key)) {
                Py_DECREF(key);
                return nullptr;
            }
            PyPointer value(deserialize_object(dec));
            if (!value) return nullptr;
            if (!dict_set_item(first.get(), key, value.get(), false)) return nullptr;
        }
        sequence_set(seq.get(), 0, first.release(), dec.use_tuples);
    }

    // The later dicts are copies of a template that holds the keys (with None), their values
    // stored in place: a copy clones the key table instead of inserting key by key. Where the
    // template or a copy does not have the expected layout, keys are inserted one by one.
    PyPointer tmpl;
    // Building the template costs about one dict: worth it from a few later dicts on.
    if (count > 4 && k > 0) {
        tmpl = PyPointer(new_dict(static_cast<size_t>(k)));
        if (!tmpl) return nullptr;
        for (size_t j = 0; j < keys.keys.size(); ++j) {
            if (PyDict_SetItem(tmpl.get(), keys.keys[j], Py_None) < 0) {
                PyErr_Clear();
                tmpl.reset();
                break;
            }
        }
        size_t width;
        if (tmpl &&
            !compat::dict_value_slots(tmpl.get(), keys.keys.data(), keys.keys.size(), width))
            tmpl.reset();
    }

    for (uint64_t i = 1; i < count; ++i) {
        PyPointer d;
        PyObject** slots = nullptr;
        size_t width = 0;
        if (tmpl) {
            d = PyPointer(PyDict_Copy(tmpl.get()));
            if (!d) return PyErr_NoMemory();
            slots = compat::dict_value_slots(d.get(), keys.keys.data(), keys.keys.size(), width);
            if (!slots) d.reset();
        }
        if (!d) {
            d = PyPointer(new_dict(static_cast<size_t>(k)));
            if (!d) return nullptr;
        }
        bool holds_containers = false;
        for (size_t j = 0; j < keys.keys.size(); ++j) {
            PyPointer value(deserialize_object(dec));
            if (!value) return nullptr;
            if (slots) {
                holds_containers |= PyObject_IS_GC(value.get());
                PyObject* old = slots[j * width + 1];
                slots[j * width + 1] = value.release();
                Py_DECREF(old);
            } else if (!dict_set_item(d.get(), keys.keys[j], value.get(), false)) {
                return nullptr;
            }
        }
        // Insertion would have started tracking the dict on its first container value.
        if (holds_containers && !PyObject_GC_IsTracked(d.get())) PyObject_GC_Track(d.get());
        sequence_set(seq.get(), static_cast<Py_ssize_t>(i), d.release(), dec.use_tuples);
    }
    return seq.release();
}
