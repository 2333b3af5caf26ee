/*
 * Holds the storage for the shared handles, each starting null until module start-up fills it.
 */
#include "deserializing/utils.hpp"

PyObject* DESERIALIZATION_ERROR_TYPE = nullptr;
PyObject* EMPTY_TUPLE = nullptr;
PyObject* EMPTY_STRING = nullptr;
PyObject* EMPTY_BYTES = nullptr;
