#pragma once

#include <Python.h>

#include "utils/py_object_table.hpp"

// One registered user type: owned references to its identifier and converter.
struct CustomType {
    PyObject* identifier;
    PyObject* converter;
    bool include_subclasses;
};

// Type object (by identity) -> CustomType. Holds references to the types and the records.
class CustomTypeTable final {
public:
    CustomTypeTable() noexcept = default;
    CustomTypeTable(const CustomTypeTable&) = delete;
    CustomTypeTable& operator=(const CustomTypeTable&) = delete;
    ~CustomTypeTable();

    // Builds the table from the `custom_types` argument; false with an exception set.
    [[nodiscard]] bool build(PyObject* dict) noexcept;

    [[nodiscard]] size_t size() const noexcept { return table_.size(); }
    [[nodiscard]] const CustomType* find_exact(PyTypeObject* type) noexcept;
    [[nodiscard]] bool has_subclass_entries() const noexcept { return subclass_entries_ != 0; }

    template <typename F>
    void for_each(F&& f) const noexcept {
        table_.for_each([&](const auto& slot) {
            f(reinterpret_cast<PyTypeObject*>(slot.key), slot.value);
        });
    }

private:
    PyObjectTable<CustomType> table_;
    size_t subclass_entries_ = 0;
};

struct SerializationSettings {
    CustomTypeTable* custom_types;  // absent when the keyword was not given
    bool serialize_dates;
};
