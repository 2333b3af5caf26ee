#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Open-addressing map from a Python object (with a precomputed hash) to a trivially copyable
// value. Power-of-two capacity, linear probing, no deletes, at most 2/3 full; holds a strong
// reference to every key. The caller decides what "equal" means at lookup time.
template <typename V>
class PyObjectTable final {
    static_assert(std::is_trivially_copyable_v<V>);

public:
    struct Slot {
        PyObject* key;
        Py_hash_t hash;
        V value;
    };

    PyObjectTable() noexcept = default;
    PyObjectTable(const PyObjectTable&) = delete;
    PyObjectTable& operator=(const PyObjectTable&) = delete;
    ~PyObjectTable() {
        for (size_t i = 0; i < capacity(); ++i) Py_XDECREF(slots_[i].key);
        std::free(slots_);
    }

    [[nodiscard]] size_t size() const noexcept { return used_; }

    // The slot holding an equal key, or nullptr.
    template <typename Eq>
    [[nodiscard]] Slot* find(PyObject* key, Py_hash_t hash, Eq&& eq) noexcept {
        if (!slots_) return nullptr;
        size_t i = mix(hash) & mask_;
        while (true) {
            Slot* s = &slots_[i];
            if (!s->key) return nullptr;
            if (s->key == key || (s->hash == hash && eq(s->key, key))) return s;
            i = (i + 1) & mask_;
        }
    }

    // Inserts a key known to be absent, taking a new reference to it. MemoryError on failure.
    [[nodiscard]] bool insert_new(PyObject* key, Py_hash_t hash, const V& value) noexcept {
        if ((used_ + 1) * 3 > capacity() * 2) [[unlikely]] {
            if (!grow()) return false;
        }
        place(Py_NewRef(key), hash, value);
        ++used_;
        return true;
    }

    template <typename F>
    void for_each(F&& f) const noexcept {
        for (size_t i = 0; i < capacity(); ++i)
            if (slots_[i].key) f(slots_[i]);
    }

private:
    [[nodiscard]] size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }

    static size_t mix(Py_hash_t h) noexcept {
        uint64_t x = static_cast<uint64_t>(h) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(x ^ (x >> 29));
    }

    void place(PyObject* key, Py_hash_t hash, const V& value) noexcept {
        size_t i = mix(hash) & mask_;
        while (slots_[i].key) i = (i + 1) & mask_;
        slots_[i] = Slot{key, hash, value};
    }

    [[gnu::noinline]] bool grow() noexcept {
        size_t old_cap = capacity();
        size_t new_cap = old_cap ? old_cap * 2 : 16;
        if (new_cap > PY_SSIZE_T_MAX / sizeof(Slot)) {
            PyErr_NoMemory();
            return false;
        }
        Slot* fresh = static_cast<Slot*>(std::calloc(new_cap, sizeof(Slot)));
        if (!fresh) {
            PyErr_NoMemory();
            return false;
        }
        Slot* old = slots_;
        slots_ = fresh;
        mask_ = new_cap - 1;
        for (size_t i = 0; i < old_cap; ++i)
            if (old[i].key) place(old[i].key, old[i].hash, old[i].value);
        std::free(old);
        return true;
    }

    Slot* slots_ = nullptr;
    size_t mask_ = 0;
    size_t used_ = 0;
};

// Text equality of two exact strs: CPython keeps every str in its narrowest kind, so equal
// texts have equal kinds and lengths.
inline bool str_text_equal(PyObject* a, PyObject* b) noexcept {
    Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b)) return false;
    int kind = PyUnicode_KIND(a);
    if (kind != static_cast<int>(PyUnicode_KIND(b))) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(n) * kind) == 0;
}

// The str's cached hash, computed on first use; exact strs hash without running user code.
inline Py_hash_t str_hash(PyObject* s) noexcept {
    Py_hash_t h = reinterpret_cast<PyASCIIObject*>(s)->hash;
    if (h != -1) [[likely]]
        return h;
    return PyObject_Hash(s);
}
