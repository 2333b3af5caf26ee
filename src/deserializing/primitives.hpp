#pragma once

#include <Python.h>

#include <cstdint>

#include "deserializing/decoder.hpp"

[[nodiscard]] double decode_f64(const uint8_t* p) noexcept;

// True when every byte is below 0x80.
[[nodiscard]] bool is_ascii(const uint8_t* p, size_t n) noexcept;

// A new str of n ASCII bytes; "Corrupted data" if one is not ASCII.
[[nodiscard]] PyObject* make_ascii_str(const uint8_t* p, size_t n) noexcept;
// A new str decoded from UTF-8; "Corrupted data" if the bytes are not UTF-8.
[[nodiscard]] PyObject* make_utf8_str(const uint8_t* p, size_t n) noexcept;

[[nodiscard]] PyObject* read_utf8_string(Decoder& dec) noexcept;
[[nodiscard]] PyObject* decode_string_without_inserting_pointer(Decoder& dec) noexcept;
[[nodiscard]] PyObject* read_key_string(Decoder& dec) noexcept;
[[nodiscard]] PyObject* read_pointer(Decoder& dec, uint8_t tag) noexcept;
