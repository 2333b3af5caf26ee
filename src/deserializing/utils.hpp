#pragma once

#include <Python.h>

// Process-wide handles the decoder reads on every call; set once by module start-up.
extern PyObject* DESERIALIZATION_ERROR_TYPE;
extern PyObject* EMPTY_TUPLE;
extern PyObject* EMPTY_STRING;
extern PyObject* EMPTY_BYTES;
