/*
 * Declares the string, pointer and date writers that append tagged bytes to an encoder's buffer
 * and return false on failure.
 */
#pragma once

#include <Python.h>

#include <cstdint>

#include "serializing/encoder.hpp"

[[nodiscard]] bool encode_pointer(PyBytesBuffer& buf, uint64_t index) noexcept;
[[nodiscard]] bool write_string(Encoder& enc, PyObject* s) noexcept;
[[nodiscard]] bool write_key_string(Encoder& enc, PyObject* key) noexcept;
[[nodiscard]] bool serialize_date(Encoder& enc, PyObject* value) noexcept;
