#pragma once

#include <Python.h>

#include "deserializing/converter_table.hpp"

// The reader callable's result for `payload`, found by `identifier`.
[[nodiscard]] PyObject* decode_custom_type(PyObject* identifier, PyObject* payload,
                                           ConverterTable* converters) noexcept;
