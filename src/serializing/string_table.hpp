#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdlib>

#include "utils/py_object_table.hpp"

// The writer's side of string sharing: every str written in full, by text, with its index.
//
// Laid out like the interpreter's dict: the strings sit in an array in the order they were
// entered (so a string's position is its index), and a small open-addressing table of 8-byte
// slots points into it. A slot holds part of the hash beside the position, so a probe that
// meets another string rarely has to look at the array; growing rehashes from the array in
// order, without touching the strings.
class StringTable final {
public:
    enum class Lookup { Found, Inserted, Failed };

    StringTable() noexcept = default;
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;
    ~StringTable() {
        for (size_t i = 0; i < size_; ++i) Py_DECREF(entries_[i].key);
        std::free(entries_);
        std::free(slots_);
    }

    // Finds `s` or enters it with the next index. `index` receives the found index.
    [[nodiscard]] Lookup find_or_insert(PyObject* s, uint64_t& index) noexcept {
        Py_hash_t h = str_hash(s);
        if (h == -1) [[unlikely]]
            return Lookup::Failed;
        if ((size_ + 1) * 3 > capacity_ * 2) [[unlikely]] {
            if (!grow()) return Lookup::Failed;
        }
        uint64_t hash = static_cast<uint64_t>(h);
        uint64_t tag = fragment(hash) << 32;
        size_t mask = capacity_ - 1;
        size_t i = position(hash) & mask;
        while (true) {
            uint64_t slot = slots_[i];
            if (slot == 0) break;
            if ((slot & ~POSITION_MASK) == tag) {
                size_t at = static_cast<size_t>(slot & POSITION_MASK) - 1;
                const Entry& e = entries_[at];
                if (e.key == s || (e.hash == h && str_text_equal(e.key, s))) {
                    index = at;
                    return Lookup::Found;
                }
            }
            i = (i + 1) & mask;
        }
        if (size_ == entries_capacity_ && !grow_entries()) [[unlikely]]
            return Lookup::Failed;
        entries_[size_] = Entry{Py_NewRef(s), h};
        slots_[i] = tag | (size_ + 1);
        ++size_;
        return Lookup::Inserted;
    }

private:
    struct Entry {
        PyObject* key;
        Py_hash_t hash;
    };

    static constexpr uint64_t POSITION_MASK = 0xFFFFFFFFull;
    static constexpr size_t MAX_ENTRIES = 0xFFFFFFFEull;
    static constexpr size_t FIRST_CAPACITY = 64;

    static size_t position(uint64_t h) noexcept {
        uint64_t x = h * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(x ^ (x >> 29));
    }
    static uint64_t fragment(uint64_t h) noexcept { return (h >> 32) ^ (h & POSITION_MASK); }

    [[gnu::noinline]] bool grow() noexcept {
        // Quadrupling: half the rehashing of doubling, for at most twice the 8-byte slots.
        size_t fresh_capacity = capacity_ ? capacity_ * 4 : FIRST_CAPACITY;
        if (fresh_capacity > PY_SSIZE_T_MAX / sizeof(uint64_t)) {
            PyErr_NoMemory();
            return false;
        }
        auto* fresh = static_cast<uint64_t*>(std::calloc(fresh_capacity, sizeof(uint64_t)));
        if (!fresh) {
            PyErr_NoMemory();
            return false;
        }
        size_t mask = fresh_capacity - 1;
        for (size_t at = 0; at < size_; ++at) {
            uint64_t hash = static_cast<uint64_t>(entries_[at].hash);
            size_t i = position(hash) & mask;
            while (fresh[i]) i = (i + 1) & mask;
            fresh[i] = (fragment(hash) << 32) | (at + 1);
        }
        std::free(slots_);
        slots_ = fresh;
        capacity_ = fresh_capacity;
        return true;
    }

    [[gnu::noinline]] bool grow_entries() noexcept {
        // Positions are stored in 32 bits; no call holds four billion distinct strings.
        size_t wanted = entries_capacity_ ? entries_capacity_ * 2 : FIRST_CAPACITY;
        if (wanted > MAX_ENTRIES) wanted = MAX_ENTRIES;
        if (wanted <= size_) {
            PyErr_NoMemory();
            return false;
        }
        void* fresh = std::realloc(static_cast<void*>(entries_), wanted * sizeof(Entry));
        if (!fresh) {
            PyErr_NoMemory();
            return false;
        }
        entries_ = static_cast<Entry*>(fresh);
        entries_capacity_ = wanted;
        return true;
    }

    uint64_t* slots_ = nullptr;  // 0 = empty, else fragment << 32 | (position + 1)
    size_t capacity_ = 0;
    Entry* entries_ = nullptr;
    size_t size_ = 0;
    size_t entries_capacity_ = 0;
};
