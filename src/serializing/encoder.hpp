/*
 * Bundles, by reference, the buffer, string table and settings that one encoding pass shares, and
 * declares the recursive writers.
 */
#pragma once

#include <Python.h>

#include "serializing/py_bytes_buffer.hpp"
#include "serializing/settings.hpp"
#include "serializing/string_table.hpp"

// The working state of one dump_bytes call.
struct Encoder {
    PyBytesBuffer& buf;
    StringTable& strings;
    const SerializationSettings& settings;
};

[[nodiscard]] bool serialize(PyObject* value, Encoder& enc) noexcept;
// Writes only the n items; the count header is written by the caller.
[[nodiscard]] bool serialize_sequence_items(PyObject* seq, bool is_list, Py_ssize_t n,
                                            Encoder& enc) noexcept;
