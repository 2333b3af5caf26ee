#include <Python.h>

#include <cstring>

#include "format.hpp"
#include "serializing/compound_types.hpp"
#include "serializing/custom_types.hpp"
#include "serializing/encoder.hpp"
#include "serializing/primitives.hpp"
#include "serializing/utils.hpp"
#include "utils/compat.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"
#include "utils/vec.hpp"

namespace {

constexpr const char* RECURSION_WHERE = " while serializing a tolve value";

[[nodiscard]] bool fail_serialization(const char* message) noexcept {
    ToPyErr::to_py_error(message, SERIALIZATION_ERROR_TYPE);
    return false;
}

[[nodiscard]] inline bool write_tag_varint(PyBytesBuffer& buf, uint8_t tag, uint64_t n) noexcept {
    if (!buf.reserve(1 + VARINT255_MAX_LEN)) [[unlikely]]
        return false;
    uint8_t* p = buf.tail();
    p[0] = tag;
    buf.advance(1 + encode_varint255(n, p + 1));
    return true;
}

// Integers outside the signed 64-bit range: magnitude - 255 in base 255, least significant
// digit first, in the long form. Magnitudes up to BIG_INT_LEAF digits are converted with machine
// arithmetic; larger ones are split in halves by divmod with powers 255^(BIG_INT_LEAF * 2^j), so
// the cost follows the interpreter's own division and multiplication instead of growing with the
// square of the length.
constexpr size_t BIG_INT_LEAF = 1024;

// The base-255 digits of x (0 <= x < 255^BIG_INT_LEAF), least significant first. With `width`
// set, exactly that many digits are written (zeros on top); otherwise none past the last non-zero.
[[nodiscard]] bool write_leaf_digits(PyBytesBuffer& buf, PyObject* x, size_t width) noexcept {
    size_t nbytes = (compat::long_num_bits(x) + 7) / 8 + 1;
    size_t nlimbs = (nbytes + 3) / 4;
    Vec<uint32_t> limbs;
    if (!limbs.resize_zeroed(nlimbs)) return false;
    if (!compat::long_magnitude_le(x, reinterpret_cast<unsigned char*>(limbs.data()),
                                   nlimbs * 4)) {
        PyErr_NoMemory();
        return false;
    }
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "limbs are read little-endian");
    while (nlimbs && limbs[nlimbs - 1] == 0) --nlimbs;

    size_t written = 0;
    // Four base-255 digits per pass over the limbs.
    constexpr uint64_t CHUNK = 255ull * 255 * 255 * 255;
    while (nlimbs) {
        uint64_t rem = 0;
        for (size_t i = nlimbs; i-- > 0;) {
            uint64_t x = (rem << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(x / CHUNK);
            rem = x % CHUNK;
        }
        while (nlimbs && limbs[nlimbs - 1] == 0) --nlimbs;
        if (!buf.reserve(4)) return false;
        uint8_t* p = buf.tail();
        size_t k = 0;
        if (nlimbs || width) {
            for (; k < 4; ++k, rem /= 255) p[k] = static_cast<uint8_t>(rem % 255);
        } else {
            for (; rem; ++k, rem /= 255) p[k] = static_cast<uint8_t>(rem % 255);
        }
        buf.advance(k);
        written += k;
    }
    if (width > written) {
        size_t pad = width - written;
        if (!buf.reserve(pad)) return false;
        std::memset(buf.tail(), 0, pad);
        buf.advance(pad);
    }
    return true;
}

// powers[j] = 255^(BIG_INT_LEAF * 2^j), built on demand and released with the call.
struct PowersOf255 {
    static constexpr size_t MAX = 64;
    PyObject* items[MAX] = {};
    size_t count = 0;
    ~PowersOf255() {
        for (size_t i = 0; i < count; ++i) Py_DECREF(items[i]);
    }
    // Makes powers[0..j] available; false with an error set.
    [[nodiscard]] bool reach(size_t j) noexcept {
        if (j >= MAX) {
            PyErr_NoMemory();
            return false;
        }
        while (count <= j) {
            PyObject* next;
            if (count == 0) {
                PyPointer base(PyLong_FromLong(255));
                PyPointer exponent(PyLong_FromSize_t(BIG_INT_LEAF));
                if (!base || !exponent) return false;
                next = PyNumber_Power(base.get(), exponent.get(), Py_None);
            } else {
                next = PyNumber_Multiply(items[count - 1], items[count - 1]);
            }
            if (!next) return false;
            items[count++] = next;
        }
        return true;
    }
};

// x < powers[j + 1]: its digits, exactly BIG_INT_LEAF * 2^(j + 1) of them when padded, else
// without zeros on top.
[[nodiscard]] bool write_digits_split(PyBytesBuffer& buf, PyObject* x, PowersOf255& powers,
                                      size_t j, bool padded) noexcept {
    RecursionGuard guard(RECURSION_WHERE);
    if (!guard.ok()) return false;
    if (!padded) {
        // Drop levels whose power is above x: they would only write zeros.
        while (true) {
            if (!powers.reach(j)) return false;
            int below = PyObject_RichCompareBool(x, powers.items[j], Py_LT);
            if (below < 0) return false;
            if (!below) break;
            if (j == 0) return write_leaf_digits(buf, x, 0);
            --j;
        }
    }
    if (!powers.reach(j)) return false;
    PyPointer qr(PyNumber_Divmod(x, powers.items[j]));
    if (!qr) return false;
    PyObject* q = PyTuple_GET_ITEM(qr.get(), 0);
    PyObject* r = PyTuple_GET_ITEM(qr.get(), 1);
    if (j == 0) {
        if (!write_leaf_digits(buf, r, BIG_INT_LEAF)) return false;
        return write_leaf_digits(buf, q, padded ? BIG_INT_LEAF : 0);
    }
    if (!write_digits_split(buf, r, powers, j - 1, true)) return false;
    return write_digits_split(buf, q, powers, j - 1, padded);
}

[[gnu::noinline]] bool write_big_int(PyBytesBuffer& buf, PyObject* v) noexcept {
    bool negative = compat::long_sign(v) < 0;
    PyPointer magnitude(PyNumber_Absolute(v));
    if (!magnitude) return false;
    PyPointer offset(PyLong_FromLong(255));
    if (!offset) return false;
    // The magnitude is at least 2^63, so m is positive.
    PyPointer m(PyNumber_Subtract(magnitude.get(), offset.get()));
    if (!m) return false;

    if (!buf.push(negative ? TAG_NEG_INT : TAG_POS_INT) || !buf.push(VARINT_ESCAPE)) return false;
    // log2(255) > 7.99, so a number of b bits has at most b / 7.99 + 1 digits.
    size_t bits = compat::long_num_bits(m.get());
    if (bits <= BIG_INT_LEAF * 7) {
        if (!write_leaf_digits(buf, m.get(), 0)) return false;
    } else {
        PowersOf255 powers;
        size_t top = 0;
        while ((BIG_INT_LEAF << (top + 1)) * 7 < bits) ++top;
        if (!write_digits_split(buf, m.get(), powers, top, false)) return false;
    }
    return buf.push(VARINT_ESCAPE);
}

[[nodiscard]] inline bool write_int(PyBytesBuffer& buf, PyObject* v) noexcept {
    long long x;
    if (!compat::long_compact_value(v, x)) {
        int overflow = 0;
        x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow) [[unlikely]]
            return write_big_int(buf, v);
    }
    if (x >= 0 && x <= SMALL_INT_MAX) return buf.push(static_cast<uint8_t>(x + TAG_SMALL_INT_BASE));
    if (x > 0) return write_tag_varint(buf, TAG_POS_INT, static_cast<uint64_t>(x));
    return write_tag_varint(buf, TAG_NEG_INT, 0 - static_cast<uint64_t>(x));
}

[[nodiscard]] inline bool write_float(PyBytesBuffer& buf, PyObject* v) noexcept {
    if (!buf.reserve(9)) [[unlikely]]
        return false;
    double d = PyFloat_AS_DOUBLE(v);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits = __builtin_bswap64(bits);
    uint8_t* p = buf.tail();
    p[0] = TAG_FLOAT;
    std::memcpy(p + 1, &bits, 8);
    buf.advance(9);
    return true;
}

// Values that are written without user code and without recursion.
[[gnu::always_inline]] inline bool is_leaf(PyObject* v) noexcept {
    PyTypeObject* type = Py_TYPE(v);
    return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
           type == &PyBool_Type || v == Py_None;
}

// Writes a value for which is_leaf holds.
[[nodiscard, gnu::always_inline]] inline bool write_leaf(PyObject* v, Encoder& enc) noexcept {
    PyTypeObject* type = Py_TYPE(v);
    if (type == &PyUnicode_Type) return write_string(enc, v);
    if (type == &PyLong_Type) return write_int(enc.buf, v);
    if (type == &PyFloat_Type) return write_float(enc.buf, v);
    if (type == &PyBool_Type) return enc.buf.push(v == Py_True ? TAG_TRUE : TAG_FALSE);
    return enc.buf.push(TAG_NONE);
}

[[nodiscard, gnu::noinline]] bool write_bytes(PyBytesBuffer& buf, PyObject* v) noexcept {
    size_t n = static_cast<size_t>(PyBytes_GET_SIZE(v));
    if (n == 0) return buf.push(TAG_EMPTY_BYTES);
    if (!buf.reserve(1 + VARINT255_MAX_LEN + n)) return false;
    uint8_t* p = buf.tail();
    p[0] = TAG_BYTES;
    size_t head = 1 + encode_varint255(n, p + 1);
    std::memcpy(p + head, PyBytes_AS_STRING(v), n);
    buf.advance(head + n);
    return true;
}

// Containers stay out of line so that serialize, entered once per value, stays small.
[[nodiscard, gnu::noinline]] bool write_dict(PyObject* dict, Encoder& enc) noexcept {
    Py_ssize_t n = PyDict_GET_SIZE(dict);
    if (n == 0) return enc.buf.push(TAG_EMPTY_DICT);

    PyObject* key;
    PyObject* value;
    Py_ssize_t pos = 0;
    bool all_str = compat::dict_has_only_str_keys(dict);

    RecursionGuard guard(RECURSION_WHERE);
    if (!guard.ok()) return false;
    if (!write_tag_varint(enc.buf, all_str ? TAG_STR_KEY_DICT : TAG_DICT,
                          static_cast<uint64_t>(n)))
        return false;

    // User code (converters, tzinfo) may change the dict while its items are written: hold
    // what is being written and stop as soon as the entries no longer match the count.
    Py_ssize_t written = 0;
#ifdef PYTOLVE_DIRECT_DICT
    // The entry array is looked up once and again only after user code may have run; leaves
    // are read straight from it.
    size_t width = 0;
    Py_ssize_t count = 0;
    PyObject* const* entries = compat::dict_entries(dict, width, count);
#endif
    while (true) {
#ifdef PYTOLVE_DIRECT_DICT
        if (entries) [[likely]] {
            while (pos < count && !entries[static_cast<size_t>(pos) * width + 1]) ++pos;
            if (pos >= count) break;
            key = entries[static_cast<size_t>(pos) * width];
            value = entries[static_cast<size_t>(pos) * width + 1];
            ++pos;
        } else if (!PyDict_Next(dict, &pos, &key, &value)) {
            break;
        }
#else
        if (!PyDict_Next(dict, &pos, &key, &value)) break;
#endif
        if (written == n) return fail_serialization(msg::DICT_CHANGED);
        // An exact str key and a leaf value run no user code: nothing needs holding.
        if (all_str && PyUnicode_CheckExact(key)) {
            // Strings first, without the general leaf test: the most common value.
            if (PyUnicode_CheckExact(value)) {
                if (!write_key_string(enc, key) || !write_string(enc, value)) return false;
                ++written;
                continue;
            }
            if (is_leaf(value)) {
                if (!write_key_string(enc, key) || !write_leaf(value, enc)) return false;
                ++written;
                continue;
            }
        }
        PyPointer held_key = PyPointer::borrow(key);
        PyPointer held_value = PyPointer::borrow(value);
        if (all_str) {
            if (!PyUnicode_CheckExact(key)) return fail_serialization(msg::DICT_CHANGED);
            if (!write_key_string(enc, key)) return false;
        } else {
            if (PyTuple_CheckExact(key)) return fail_serialization(msg::TUPLE_DICT_KEY);
            if (!serialize(key, enc)) return false;
        }
        if (!serialize(value, enc)) return false;
        ++written;
#ifdef PYTOLVE_DIRECT_DICT
        entries = compat::dict_entries(dict, width, count);
#endif
    }
    if (written != n || PyDict_GET_SIZE(dict) != n) return fail_serialization(msg::DICT_CHANGED);
    return true;
}

[[nodiscard]] bool write_packed_bools(PyBytesBuffer& buf, PyObject* const* items,
                                      Py_ssize_t n) noexcept {
    size_t body = (static_cast<size_t>(n) + 7) / 8;
    if (!buf.reserve(2 + VARINT255_MAX_LEN + body)) return false;
    uint8_t* start = buf.tail();
    start[0] = TAG_CONSISTENT_LIST;
    start[1] = TAG_BOOL;
    uint8_t* p = start + 2;
    p += encode_varint255(static_cast<uint64_t>(n), p);
    uint8_t acc = 0;
    int bits = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        acc = static_cast<uint8_t>((acc << 1) | (items[i] == Py_True));
        if (++bits == 8) {
            *p++ = acc;
            acc = 0;
            bits = 0;
        }
    }
    if (bits) *p++ = static_cast<uint8_t>(acc << (8 - bits));
    buf.advance(static_cast<size_t>(p - start));
    return true;
}

// Exact lists and tuples: the empty tag, a packed None/bool list, a structured list of
// records, or the generic form.
[[nodiscard, gnu::noinline]] bool write_sequence(PyObject* seq, bool is_list, Encoder& enc) noexcept {
    Py_ssize_t n = Py_SIZE(seq);
    if (n == 0) return enc.buf.push(TAG_EMPTY_LIST);
    PyObject* const* items = is_list ? reinterpret_cast<PyListObject*>(seq)->ob_item
                                     : reinterpret_cast<PyTupleObject*>(seq)->ob_item;
    if (n >= 2) {
        PyTypeObject* first = Py_TYPE(items[0]);
        Py_ssize_t i = 1;
        while (i < n && Py_TYPE(items[i]) == first) ++i;
        if (i == n) {
            if (items[0] == Py_None) {
                if (!enc.buf.reserve(2 + VARINT255_MAX_LEN)) return false;
                uint8_t* p = enc.buf.tail();
                p[0] = TAG_CONSISTENT_LIST;
                p[1] = TAG_NONE;
                enc.buf.advance(2 + encode_varint255(static_cast<uint64_t>(n), p + 2));
                return true;
            }
            if (first == &PyBool_Type) return write_packed_bools(enc.buf, items, n);
            if (first == &PyDict_Type) {
                RecursionGuard guard(RECURSION_WHERE);
                if (!guard.ok()) return false;
                switch (encode_structured_list(seq, is_list, n, items[0], enc)) {
                    case StructuredResult::Written:
                        return true;
                    case StructuredResult::Failed:
                        return false;
                    case StructuredResult::Declined:
                        break;
                }
            }
        }
    }
    RecursionGuard guard(RECURSION_WHERE);
    if (!guard.ok()) return false;
    if (!write_tag_varint(enc.buf, TAG_LIST, static_cast<uint64_t>(n))) return false;
    return serialize_sequence_items(seq, is_list, n, enc);
}

[[gnu::noinline]] bool write_other(PyObject* value, Encoder& enc) noexcept {
    PyTypeObject* type = Py_TYPE(value);
    bool is_datetime = type == DATETIME_TYPE || PyType_IsSubtype(type, DATETIME_TYPE);
    if (enc.settings.serialize_dates && is_datetime) return serialize_date(enc, value);
    const CustomType* record = get_custom_type_mapping(enc.settings.custom_types, type);
    if (record) return serialize_custom_type(value, enc, *record);
    if (is_datetime) return fail_serialization(msg::UNEXPECTED_DATETIME);
    ToPyErr::to_py_error(format_message(msg::UNEXPECTED_TYPE, {pretty_type(value)}),
                         SERIALIZATION_ERROR_TYPE);
    return false;
}

}  // namespace

bool serialize_sequence_items(PyObject* seq, bool is_list, Py_ssize_t n, Encoder& enc) noexcept {
    if (!is_list) {
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(seq, i);
            if (!(is_leaf(item) ? write_leaf(item, enc) : serialize(item, enc))) return false;
        }
        return true;
    }
    // A converter may resize the list: read each item afresh and hold it while it is written
    // (a leaf runs no user code and needs no holding).
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (Py_SIZE(seq) != n) return fail_serialization(msg::LIST_CHANGED);
        PyObject* item = PyList_GET_ITEM(seq, i);
        if (is_leaf(item)) {
            if (!write_leaf(item, enc)) return false;
            continue;
        }
        PyPointer held = PyPointer::borrow(item);
        if (!serialize(held.get(), enc)) return false;
    }
    if (Py_SIZE(seq) != n) return fail_serialization(msg::LIST_CHANGED);
    return true;
}

bool serialize(PyObject* value, Encoder& enc) noexcept {
    PyTypeObject* type = Py_TYPE(value);
    if (type == &PyUnicode_Type) return write_string(enc, value);
    if (type == &PyBool_Type) return enc.buf.push(value == Py_True ? TAG_TRUE : TAG_FALSE);
    if (type == &PyLong_Type) return write_int(enc.buf, value);
    if (type == &PyList_Type) return write_sequence(value, true, enc);
    if (type == &PyTuple_Type) return write_sequence(value, false, enc);
    if (type == &PyDict_Type) return write_dict(value, enc);
    if (type == &PyFloat_Type) return write_float(enc.buf, value);
    if (type == &PyBytes_Type) return write_bytes(enc.buf, value);
    if (value == Py_None) return enc.buf.push(TAG_NONE);
    return write_other(value, enc);
}
