/*
 * Declares the lookup of a type's custom-type registration and the writer that encodes a value
 * through it.
 */
#pragma once

#include <Python.h>

#include "serializing/encoder.hpp"
#include "serializing/settings.hpp"

// The record for values of `type`, or nullptr.
[[nodiscard]] const CustomType* get_custom_type_mapping(CustomTypeTable* table,
                                                        PyTypeObject* type) noexcept;

// Writes TAG_CUSTOM_TYPE, the identifier, then the converter's result; false with a Python error
// set on failure.
[[nodiscard]] bool serialize_custom_type(PyObject* value, Encoder& enc,
                                         const CustomType& record) noexcept;
