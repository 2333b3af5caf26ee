#pragma once

#include <Python.h>

// Process-wide handles the encoder reads on every call; set once by module start-up.
extern PyObject* SERIALIZATION_ERROR_TYPE;
extern PyObject* CUSTOM_TYPE_CLASS;
extern PyObject* ISO_FORMAT_FUNC;
extern PyTypeObject* DATETIME_TYPE;
extern PyObject* ATTR_IDENTIFIER;
extern PyObject* ATTR_CONVERTER;
extern PyObject* ATTR_INCLUDE_SUBCLASSES;
