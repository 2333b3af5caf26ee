#pragma once

#include <Python.h>

#include "deserializing/decoder.hpp"

// A list of records: count, key count K, the first dict's K pairs, then K values per dict.
[[nodiscard]] PyObject* decode_list_of_structured_dicts(Decoder& dec) noexcept;
