#pragma once

#include <Python.h>

#include "utils/py_dict_key.hpp"
#include "utils/py_object_table.hpp"

// Identifier (by Python hash and equality) -> reader callable. Holds references to both.
class ConverterTable final {
public:
    ConverterTable() noexcept = default;
    ConverterTable(const ConverterTable&) = delete;
    ConverterTable& operator=(const ConverterTable&) = delete;
    ~ConverterTable();

    // Builds the table from the `custom_types` argument; false with an exception set.
    [[nodiscard]] bool build(PyObject* dict) noexcept;
    // A borrowed callable, or nullptr (no error set) when none matches.
    [[nodiscard]] PyObject* find(PyObject* identifier) noexcept;

private:
    PyObjectTable<PyObject*> table_;
};
