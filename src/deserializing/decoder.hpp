#pragma once

#include <Python.h>

#include <cstdint>

#include "deserializing/converter_table.hpp"
#include "deserializing/dict_templates.hpp"
#include "deserializing/pointer_holders/vec_pointer_holder.hpp"
#include "deserializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

// The working state of one load_bytes call: the input, the cursor and the options.
struct Decoder {
    const uint8_t* data;
    size_t len;
    size_t pos;
    VecPointerHolder& holder;
    bool use_tuples;
    ConverterTable* converters;  // absent when the keyword was not given
    DictTemplates* templates = nullptr;  // absent: every dict is built key by key

    [[nodiscard]] size_t left() const noexcept { return len - pos; }
};

[[gnu::cold]] inline PyObject* fail_end() noexcept {
    ToPyErr::to_py_error(msg::UNEXPECTED_END, DESERIALIZATION_ERROR_TYPE);
    return nullptr;
}

[[gnu::cold]] inline PyObject* fail_corrupted() noexcept {
    ToPyErr::to_py_error(msg::CORRUPTED, DESERIALIZATION_ERROR_TYPE);
    return nullptr;
}

// A new sequence of n slots, list or tuple by the option; MemoryError on failure.
[[nodiscard]] inline PyObject* new_sequence(Py_ssize_t n, bool use_tuples) noexcept {
    PyObject* seq = use_tuples ? PyTuple_New(n) : PyList_New(n);
    if (!seq) PyErr_NoMemory();
    return seq;
}

inline void sequence_set(PyObject* seq, Py_ssize_t i, PyObject* item, bool use_tuples) noexcept {
    if (use_tuples)
        PyTuple_SET_ITEM(seq, i, item);
    else
        PyList_SET_ITEM(seq, i, item);
}

[[nodiscard]] PyObject* deserialize_object(Decoder& dec) noexcept;

// Inserts the pair; an unhashable key of a generic dict becomes "Invalid type for a key".
[[nodiscard]] bool dict_set_item(PyObject* dict, PyObject* key, PyObject* value,
                                 bool str_key) noexcept;
