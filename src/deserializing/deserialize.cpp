/*
 * Reads one tagged value at dec.pos and moves the cursor past it. deserialize_object switches on
 * the tag byte. Constants and empty containers come back directly, while integers, floats, strings
 * and bytes are read inline. Lists, dicts, structured lists and custom types recurse through
 * read_nested under a recursion guard. An integer is either one byte or a run of base-255 digits
 * after an escape byte, and long runs are joined by halving with powers of 255 cached per call. A
 * str-keyed dict may be a copy of a template from dec.templates, with its values stored in place.
 */
#include <Python.h>

#include <cstring>

#include "deserializing/compound_types.hpp"
#include "deserializing/consistent_typed_list.hpp"
#include "deserializing/custom_types.hpp"
#include "deserializing/decoder.hpp"
#include "deserializing/primitives.hpp"
#include "format.hpp"
#include "utils/compat.hpp"
#include "utils/vec.hpp"

namespace {

constexpr const char* RECURSION_WHERE = " while deserializing a tolve value";

// Magnitudes of up to BIG_INT_LEAF digits are built with machine arithmetic; longer ones are
// split in halves and joined as hi * 255^h + lo with the interpreter's multiplication, so the
// cost does not grow with the square of the length.
constexpr size_t BIG_INT_LEAF = 1024;

// add + sum(d[i] * 255^i), in 32-bit limbs.
PyObject* leaf_magnitude(const uint8_t* digits, size_t k, uint32_t add) noexcept {
    // Little-endian 32-bit limbs: 255^4 < 2^32, so k digits need at most ceil(k / 4) limbs, plus
    // one for the carry of add.
    Vec<uint32_t> limbs;
    if (!limbs.reserve(k / 4 + 2)) return nullptr;
    size_t used = 0;
    // Horner's rule from the most significant digit, four digits per pass.
    size_t i = k;
    while (i > 0) {
        // The first pass takes the k % 4 most significant digits so that the rest come in full
        // groups of four; for k = 6 the passes take 2, then 4.
        size_t take = i % 4 ? i % 4 : 4;
        uint64_t mult = 1;
        uint64_t chunk = 0;
        for (size_t j = 0; j < take; ++j) {
            // mult ends as 255^take ≤ 255^4 < 2^32, so limb * mult + carry stays below 2^64.
            chunk = chunk * 255 + digits[i - 1 - j];
            mult *= 255;
        }
        i -= take;
        uint64_t carry = chunk;
        for (size_t l = 0; l < used; ++l) {
            // A Horner step: the value so far is multiplied by 255^take and the chunk is added,
            // limb by limb.
            uint64_t x = static_cast<uint64_t>(limbs[l]) * mult + carry;
            limbs[l] = static_cast<uint32_t>(x);
            carry = x >> 32;
        }
        // A carry past the top limb becomes new limbs.
        while (carry) {
            limbs[used++] = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
    uint64_t carry = add;
    for (size_t l = 0; l < used && carry; ++l) {
        uint64_t x = static_cast<uint64_t>(limbs[l]) + carry;
        limbs[l] = static_cast<uint32_t>(x);
        carry = x >> 32;
    }
    if (carry) limbs[used++] = static_cast<uint32_t>(carry);
    return compat::long_from_magnitude_le(reinterpret_cast<const unsigned char*>(limbs.data()),
                                          used * 4);
}

// powers[j] = 255^(BIG_INT_LEAF * 2^j), built on demand and released with the call.
struct PowersOf255 {
    static constexpr size_t MAX = 64;
    PyObject* items[MAX] = {};
    size_t count = 0;
    ~PowersOf255() {
        for (size_t i = 0; i < count; ++i) Py_DECREF(items[i]);
    }
    [[nodiscard]] PyObject* get(size_t j) noexcept {
        while (count <= j) {
            PyObject* next;
            if (count == 0) {
                // 1025 digits with only the top one set is 255^1024, which is powers[0].
                uint8_t one[BIG_INT_LEAF + 1] = {};
                one[BIG_INT_LEAF] = 1;
                next = leaf_magnitude(one, BIG_INT_LEAF + 1, 0);
            } else {
                // Squaring doubles the exponent: powers[j] = powers[j - 1]^2.
                next = PyNumber_Multiply(items[count - 1], items[count - 1]);
            }
            if (!next) return nullptr;
            items[count++] = next;
        }
        return items[j];
    }
};

// sum(d[i] * 255^i) for k > BIG_INT_LEAF digits: the low BIG_INT_LEAF * 2^j digits (the largest
// such block shorter than k) and the rest, each converted the same way.
PyObject* split_magnitude(const uint8_t* digits, size_t k, PowersOf255& powers) noexcept {
    if (k <= BIG_INT_LEAF) return leaf_magnitude(digits, k, 0);
    size_t j = 0;
    while ((BIG_INT_LEAF << (j + 1)) < k) ++j;
    size_t h = BIG_INT_LEAF << j;
    PyObject* power = powers.get(j);
    if (!power) return nullptr;
    PyPointer lo(split_magnitude(digits, h, powers));
    if (!lo) return nullptr;
    PyPointer hi(split_magnitude(digits + h, k - h, powers));
    if (!hi) return nullptr;
    // hi holds the digits from h on, so the value is hi * 255^h + lo.
    PyPointer scaled(PyNumber_Multiply(hi.get(), power));
    if (!scaled) return nullptr;
    return PyNumber_Add(scaled.get(), lo.get());
}

// 255 + sum(d[i] * 255^i) for magnitudes of eight digits or more.
[[gnu::noinline]] PyObject* big_magnitude(const uint8_t* digits, size_t k) noexcept {
    PyObject* out;
    // The escaped form counts from 255; the short path in read_int adds the same offset.
    if (k <= BIG_INT_LEAF) {
        out = leaf_magnitude(digits, k, 255);
    } else {
        PowersOf255 powers;
        PyPointer sum(split_magnitude(digits, k, powers));
        PyPointer offset(PyLong_FromLong(255));
        out = sum && offset ? PyNumber_Add(sum.get(), offset.get()) : nullptr;
    }
    // Every failure on this path is reported as MemoryError.
    if (!out) PyErr_NoMemory();
    return out;
}

PyObject* read_int(Decoder& dec, bool negative) noexcept {
    if (dec.pos >= dec.len) return fail_end();
    uint8_t b = dec.data[dec.pos++];
    PyObject* magnitude;
    // A byte other than the escape is the magnitude itself.
    if (b != VARINT_ESCAPE) {
        magnitude = PyLong_FromLong(b);
    } else {
        const uint8_t* start = dec.data + dec.pos;
        // The digits run up to the next escape byte, which is consumed as their terminator; with
        // no terminator the input is taken to end early.
        const void* end = std::memchr(start, VARINT_ESCAPE, dec.left());
        if (!end) return fail_end();
        size_t k = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
        dec.pos += k + 1;
        // Up to seven digits fit a uint64_t, since 255 + the digit sum < 255^8 < 2^64. The digits
        // {3, 1} give 255 + 3 + 1 * 255 = 513.
        if (k <= 7) {
            uint64_t m = 255, mult = 1;
            for (size_t i = 0; i < k; ++i, mult *= 255) m += start[i] * mult;
            magnitude = PyLong_FromUnsignedLongLong(m);
        } else {
            magnitude = big_magnitude(start, k);
        }
    }
    if (!magnitude) return PyErr_NoMemory();
    if (!negative) return magnitude;
    // The sign is applied after the magnitude is built, and the magnitude's own reference is
    // dropped.
    PyObject* out = PyNumber_Negative(magnitude);
    Py_DECREF(magnitude);
    return out;
}

// Counts beyond the bytes left cannot be honest: every item takes at least one byte.
[[nodiscard]] inline bool read_count(Decoder& dec, size_t& n) noexcept {
    uint64_t v;
    // A count of 1000 with 10 bytes left is rejected before the sequence is allocated.
    if (!decode_varint255(dec.data, dec.len, dec.pos, v) || v > dec.left()) [[unlikely]] {
        fail_end();
        return false;
    }
    n = static_cast<size_t>(v);
    return true;
}

PyObject* read_sequence(Decoder& dec) noexcept {
    size_t n;
    if (!read_count(dec, n)) return nullptr;
    PyObject* seq = new_sequence(static_cast<Py_ssize_t>(n), dec.use_tuples);
    if (!seq) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        PyObject* item = deserialize_object(dec);
        if (!item) {
            Py_DECREF(seq);
            return nullptr;
        }
        sequence_set(seq, static_cast<Py_ssize_t>(i), item, dec.use_tuples);
    }
    return seq;
}

// Room for the pairs of a dict being read: on the stack for a few, else on the heap.
class PairBuffer final {
public:
    static constexpr size_t ON_STACK = 16;
    // Up to 16 pairs use the stack array; beyond that, a failed PyMem_Malloc leaves data() null,
    // and the caller checks it.
    explicit PairBuffer(size_t n) noexcept
        : items_(n <= ON_STACK ? stack_
                               : static_cast<PyObject**>(PyMem_Malloc(2 * n * sizeof(PyObject*)))) {}
    ~PairBuffer() {
        if (items_ != stack_) PyMem_Free(items_);
    }
    PairBuffer(const PairBuffer&) = delete;
    PairBuffer& operator=(const PairBuffer&) = delete;
    [[nodiscard]] PyObject** data() const noexcept { return items_; }

private:
    PyObject* stack_[2 * ON_STACK];
    PyObject** items_;
};

// A str-keyed dict: the pairs are read first, then the dict is a copy of the template for its
// keys when there is one, and built key by key otherwise.
PyObject* read_templated_str_dict(Decoder& dec, size_t n) noexcept {
    PairBuffer buffer(n);
    if (!buffer.data()) return PyErr_NoMemory();
    PyObject** keys = buffer.data();
    // The first n entries hold the keys and the next n the values.
    PyObject** values = keys + n;
    size_t got = 0;
    // Drops only the pairs read so far; values moved into a template copy are set to null so
    // Py_XDECREF skips them.
    auto release = [&]() noexcept {
        for (size_t j = 0; j < got; ++j) {
            Py_XDECREF(keys[j]);
            Py_XDECREF(values[j]);
        }
    };
    for (; got < n; ++got) {
        PyObject* key = read_key_string(dec);
        if (!key) {
            release();
            return nullptr;
        }
        PyObject* value = deserialize_object(dec);
        if (!value) {
            Py_DECREF(key);
            release();
            return nullptr;
        }
        keys[got] = key;
        values[got] = value;
    }

    // The template matches only when the keys are the same objects in the same order.
    if (PyObject* tmpl = dec.templates->find(keys, n)) {
        PyObject* dict = PyDict_Copy(tmpl);
        if (!dict) {
            release();
            return nullptr;
        }
        size_t width;
        // Value j sits at slots[j * width + 1]; each None placeholder is swapped for the value,
        // whose reference passes to the dict.
        if (PyObject** slots = compat::dict_value_slots(dict, keys, n, width)) {
            bool holds_containers = false;
            for (size_t j = 0; j < n; ++j) {
                holds_containers |= PyObject_IS_GC(values[j]);
                PyObject* old = slots[j * width + 1];
                slots[j * width + 1] = values[j];
                values[j] = nullptr;
                Py_DECREF(old);
            }
            // Insertion would have started tracking the dict on its first container value.
            if (holds_containers && !PyObject_GC_IsTracked(dict)) PyObject_GC_Track(dict);
            // The copy holds its own key references, so the buffer's references to the keys are
            // dropped.
            release();
            return dict;
        }
        // A copy whose layout does not match falls back to inserting key by key.
        Py_DECREF(dict);
    }

    PyObject* dict = compat::new_presized_dict(static_cast<Py_ssize_t>(n));
    if (!dict) {
        release();
        return PyErr_NoMemory();
    }
    for (size_t j = 0; j < n; ++j) {
        if (!dict_set_item(dict, keys[j], values[j], true)) {
            release();
            Py_DECREF(dict);
            return nullptr;
        }
    }
    release();
    return dict;
}

PyObject* read_dict(Decoder& dec, bool str_keys) noexcept {
    size_t n;
    if (!read_count(dec, n)) return nullptr;
    // Templates are used only for str keys, when dec.templates exists and n ≤ MAX_KEYS.
    if (str_keys && dec.templates && n <= DictTemplates::MAX_KEYS)
        return read_templated_str_dict(dec, n);
    PyObject* dict = compat::new_presized_dict(static_cast<Py_ssize_t>(n));
    if (!dict) return PyErr_NoMemory();
    for (size_t i = 0; i < n; ++i) {
        // A generic key can be any value; an unhashable one is reported by dict_set_item as an
        // invalid key type.
        PyObject* key = str_keys ? read_key_string(dec) : deserialize_object(dec);
        if (!key) {
            Py_DECREF(dict);
            return nullptr;
        }
        PyObject* value = deserialize_object(dec);
        if (!value) {
            Py_DECREF(key);
            Py_DECREF(dict);
            return nullptr;
        }
        if (!dict_set_item(dict, key, value, str_keys)) {
            Py_DECREF(key);
            Py_DECREF(value);
            Py_DECREF(dict);
            return nullptr;
        }
        // PyDict_SetItem took its own references, so the reader's are dropped.
        Py_DECREF(key);
        Py_DECREF(value);
    }
    return dict;
}

PyObject* read_custom_type(Decoder& dec) noexcept {
    // The identifier and the payload are both decoded in full before the table is searched.
    PyPointer identifier(deserialize_object(dec));
    if (!identifier) return nullptr;
    PyPointer payload(deserialize_object(dec));
    if (!payload) return nullptr;
    return decode_custom_type(identifier.get(), payload.get(), dec.converters);
}

PyObject* read_float(Decoder& dec) noexcept {
    if (dec.left() < 8) return fail_end();
    double d = decode_f64(dec.data + dec.pos);
    dec.pos += 8;
    PyObject* f = PyFloat_FromDouble(d);
    return f ? f : PyErr_NoMemory();
}

PyObject* read_bytes(Decoder& dec) noexcept {
    uint64_t n;
    if (!decode_varint255(dec.data, dec.len, dec.pos, n) || n > dec.left()) return fail_end();
    PyObject* b = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(dec.data + dec.pos),
                                            static_cast<Py_ssize_t>(n));
    if (!b) return PyErr_NoMemory();
    // The cursor moves only after the bytes object exists.
    dec.pos += static_cast<size_t>(n);
    return b;
}

// Containers and custom values recurse; everything else is a leaf.
PyObject* read_nested(Decoder& dec, uint8_t tag) noexcept {
    // The guard limits the nesting depth; when ok() is false, nothing is read.
    RecursionGuard guard(RECURSION_WHERE);
    if (!guard.ok()) return nullptr;
    switch (tag) {
        case TAG_LIST:
            return read_sequence(dec);
        case TAG_DICT:
            return read_dict(dec, false);
        case TAG_STR_KEY_DICT:
            return read_dict(dec, true);
        case TAG_STRUCTURED_LIST:
            return decode_list_of_structured_dicts(dec);
        // Only TAG_CUSTOM_TYPE gets here, given the tags that deserialize_object sends.
        default:
            return read_custom_type(dec);
    }
}

}  // namespace

bool dict_set_item(PyObject* dict, PyObject* key, PyObject* value, bool str_key) noexcept {
    if (PyDict_SetItem(dict, key, value) == 0) [[likely]]
        return true;
    // A failure with str keys, or a MemoryError, passes through unchanged; any other failure, such
    // as a list used as a key, becomes the invalid-key message.
    if (str_key || PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
    PyErr_Clear();
    ToPyErr::to_py_error(format_message(msg::INVALID_KEY_TYPE, {pretty_type(key)}),
                         DESERIALIZATION_ERROR_TYPE);
    return false;
}

PyObject* deserialize_object(Decoder& dec) noexcept {
    if (dec.pos >= dec.len) [[unlikely]]
        return fail_end();
    // The tag is consumed first, so every reader starts at its payload.
    uint8_t tag = dec.data[dec.pos++];
    switch (tag) {
        case TAG_EMPTY_STR:
            return Py_NewRef(EMPTY_STRING);
        case TAG_EMPTY_BYTES:
            return Py_NewRef(EMPTY_BYTES);
        case TAG_TRUE:
            Py_RETURN_TRUE;
        case TAG_FALSE:
            Py_RETURN_FALSE;
        case TAG_NONE:
            Py_RETURN_NONE;
        case TAG_EMPTY_LIST:
            // Tuples share one empty tuple, since they are immutable; each empty list is new.
            return dec.use_tuples ? Py_NewRef(EMPTY_TUPLE) : new_sequence(0, false);
        case TAG_EMPTY_DICT: {
            PyObject* d = PyDict_New();
            return d ? d : PyErr_NoMemory();
        }
        case TAG_POS_INT:
        case TAG_NEG_INT:
            return read_int(dec, tag == TAG_NEG_INT);
        case TAG_FLOAT:
            return read_float(dec);
        case TAG_STR:
            return read_utf8_string(dec);
        case TAG_ASCII_STR: {
            // The string is read first and then numbered in dec.holder; if that fails, the string
            // is dropped and null is returned.
            PyObject* s = decode_string_without_inserting_pointer(dec);
            if (s && !dec.holder.insert(s)) Py_CLEAR(s);
            return s;
        }
        case TAG_BYTES:
            return read_bytes(dec);
        case TAG_CONSISTENT_LIST:
            return read_consistent_list(dec);
        case TAG_POINTER:
        case TAG_POINTER_1:
        case TAG_POINTER_2:
        case TAG_POINTER_3:
        case TAG_POINTER_4:
            // The tag goes to read_pointer because several pointer tags lead there.
            return read_pointer(dec, tag);
        case TAG_LIST:
        case TAG_DICT:
        case TAG_STR_KEY_DICT:
        case TAG_STRUCTURED_LIST:
        case TAG_CUSTOM_TYPE:
            return read_nested(dec, tag);
        default:
            // Every other byte is a small integer; CPython caches 0..256.
            return PyLong_FromLong(static_cast<uint8_t>(tag - TAG_SMALL_INT_BASE));
    }
}
