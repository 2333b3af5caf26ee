/*
 * Storage for the header's shared handles; every one is null until something assigns it.
 */
#include "serializing/utils.hpp"

PyObject* SERIALIZATION_ERROR_TYPE = nullptr;
PyObject* CUSTOM_TYPE_CLASS = nullptr;
PyObject* ISO_FORMAT_FUNC = nullptr;
PyTypeObject* DATETIME_TYPE = nullptr;
PyObject* ATTR_IDENTIFIER = nullptr;
PyObject* ATTR_CONVERTER = nullptr;
PyObject* ATTR_INCLUDE_SUBCLASSES = nullptr;
