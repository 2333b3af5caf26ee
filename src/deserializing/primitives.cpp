/*
 * Turns input bytes into Python floats and strings. The functions that take a Decoder read a
 * length, check it against the bytes left, move dec.pos past the payload and then build the str.
 * read_utf8_string and read_key_string record each new string in dec.holder, and read_pointer
 * later resolves an index through the same holder. decode_string_without_inserting_pointer builds
 * an ASCII string that it does not record.
 */
#include "deserializing/primitives.hpp"

#include <cstring>

#include "format.hpp"

double decode_f64(const uint8_t* p) noexcept {
    uint64_t bits;
    std::memcpy(&bits, p, 8);
    // The eight bytes are stored big-endian, and the unconditional swap puts them in host order on
    // a little-endian host.
    bits = __builtin_bswap64(bits);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

bool is_ascii(const uint8_t* p, size_t n) noexcept {
    uint64_t acc = 0;
    size_t i = 0;
    // Whole 8-byte words are ORed together, and then the tail goes one byte at a time. For n = 10,
    // one word covers bytes 0..7 and the second loop takes bytes 8 and 9. With n = 0 the mask test
    // passes.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        acc |= w;
    }
    for (; i < n; ++i) acc |= p[i];
    return (acc & 0x8080808080808080ull) == 0;
}

PyObject* make_ascii_str(const uint8_t* p, size_t n) noexcept {
    if (!is_ascii(p, n)) [[unlikely]]
        return fail_corrupted();
    // A max char of 127 gives a compact one-byte-per-char str, so its data buffer can be filled
    // directly with memcpy.
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!s) [[unlikely]]
        return PyErr_NoMemory();
    std::memcpy(PyUnicode_DATA(s), p, n);
    return s;
}

PyObject* make_utf8_str(const uint8_t* p, size_t n) noexcept {
    PyObject* s =
        PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(n), nullptr);
    // Only decode errors become "Corrupted data"; any other error, such as a memory error, is
    // passed on as it is.
    if (!s && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
        PyErr_Clear();
        return fail_corrupted();
    }
    return s;
}

namespace {

// Reads a Varint255 length and checks that that many bytes follow.
[[nodiscard]] inline bool read_length(Decoder& dec, size_t& n) noexcept {
    uint64_t v;
    // Both an input that ends inside the varint and a length larger than the bytes left, which
    // includes a saturated value, are reported as end of input.
    if (!decode_varint255(dec.data, dec.len, dec.pos, v) || v > dec.left()) [[unlikely]] {
        fail_end();
        return false;
    }
    n = static_cast<size_t>(v);
    return true;
}

}  // namespace

PyObject* read_utf8_string(Decoder& dec) noexcept {
    size_t n;
    if (!read_length(dec, n)) return nullptr;
    const uint8_t* p = dec.data + dec.pos;
    dec.pos += n;
    PyObject* s = make_utf8_str(p, n);
    if (!s) return nullptr;
    // Recording the string lets a later pointer index return it. On failure the new reference made
    // here is dropped.
    if (!dec.holder.insert(s)) {
        Py_DECREF(s);
        return nullptr;
    }
    return s;
}

PyObject* decode_string_without_inserting_pointer(Decoder& dec) noexcept {
    size_t n;
    if (!read_length(dec, n)) return nullptr;
    const uint8_t* p = dec.data + dec.pos;
    dec.pos += n;
    return make_ascii_str(p, n);
}

PyObject* read_pointer(Decoder& dec, uint8_t tag) noexcept {
    uint64_t index = 0;
    if (tag == TAG_POINTER) {
        if (!decode_varint255(dec.data, dec.len, dec.pos, index)) return fail_end();
    } else {
        // TAG_POINTER_1..TAG_POINTER_4 give fixed widths of 1..4 bytes, read most significant
        // first. For example, TAG_POINTER_2 followed by 0x01 0x02 gives index 258.
        size_t width = static_cast<size_t>(tag - TAG_POINTER_1) + 1;
        if (dec.left() < width) return fail_end();
        for (size_t i = 0; i < width; ++i) index = (index << 8) | dec.data[dec.pos + i];
        dec.pos += width;
    }
    return dec.holder.safe_get(index);
}

PyObject* read_key_string(Decoder& dec) noexcept {
    // The first byte selects the form. KEY_POINTER_MARKER is followed by a Varint255 index.
    // VARINT_ESCAPE starts a base-254 length. Any other byte is itself the length, 0..253.
    if (dec.pos >= dec.len) return fail_end();
    uint8_t b = dec.data[dec.pos++];
    uint64_t v;
    if (b == KEY_POINTER_MARKER) {
        if (!decode_varint255(dec.data, dec.len, dec.pos, v)) return fail_end();
        return dec.holder.safe_get(v);
    }
    if (b == VARINT_ESCAPE) {
        if (!decode_varint_tail<254>(dec.data, dec.len, dec.pos, v)) return fail_end();
    } else {
        v = b;
    }
    // The length counts the ASCII marker when there is one. So the ASCII key "id" is stored as
    // length 3, then 0xFE, 'i', 'd', and it becomes make_ascii_str(p + 1, 2).
    if (v > dec.left()) return fail_end();
    size_t n = static_cast<size_t>(v);
    const uint8_t* p = dec.data + dec.pos;
    dec.pos += n;
    PyObject* s;
    // Zero length is checked first because p[0] would lie past the payload; it takes a new
    // reference to the shared empty string.
    if (n == 0)
        s = Py_NewRef(EMPTY_STRING);
    else if (p[0] == ASCII_MARKER)
        s = make_ascii_str(p + 1, n - 1);
    else
        s = make_utf8_str(p, n);
    if (!s) return nullptr;
    if (!dec.holder.insert(s)) {
        Py_DECREF(s);
        return nullptr;
    }
    return s;
}
