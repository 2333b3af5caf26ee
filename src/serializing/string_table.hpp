#pragma once

#include <Python.h>

#include <cstdint>

#include "utils/py_object_table.hpp"

// The writer's side of string sharing: every str written in full, by text, with its index.
class StringTable final {
public:
    enum class Lookup { Found, Inserted, Failed };

    // Finds `s` or enters it with the next index. `index` receives the found index.
    [[nodiscard]] Lookup find_or_insert(PyObject* s, uint64_t& index) noexcept {
        Py_hash_t h = str_hash(s);
        if (h == -1) [[unlikely]]
            return Lookup::Failed;
        auto* slot = table_.find(s, h, str_text_equal);
        if (slot) {
            index = slot->value;
            return Lookup::Found;
        }
        return table_.insert_new(s, h, table_.size()) ? Lookup::Inserted : Lookup::Failed;
    }

private:
    PyObjectTable<uint64_t> table_;
};
