#pragma once

#include <Python.h>

#include "deserializing/decoder.hpp"

// The body of a consistent typed list: kind, count, packed elements.
[[nodiscard]] PyObject* read_consistent_list(Decoder& dec) noexcept;

[[nodiscard]] PyObject* decode_null_list(Decoder& dec, size_t count) noexcept;
[[nodiscard]] PyObject* decode_floats_list(Decoder& dec, size_t count) noexcept;
[[nodiscard]] PyObject* decode_str_list(Decoder& dec, size_t count) noexcept;
[[nodiscard]] PyObject* decode_bytes_list(Decoder& dec, size_t count) noexcept;
[[nodiscard]] PyObject* decode_bool_list(Decoder& dec, size_t count) noexcept;
