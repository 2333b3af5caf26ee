#pragma once

#include <Python.h>

#include "serializing/encoder.hpp"

enum class StructuredResult { Written, Declined, Failed };

// A list or tuple of n >= 2 exact dicts that share their str keys: the keys once, then the
// values of each dict in the first dict's key order. Declines without writing anything.
[[nodiscard]] StructuredResult encode_structured_list(PyObject* seq, bool is_list, Py_ssize_t n,
                                                      PyObject* first, Encoder& enc) noexcept;
