/*
 * Decodes a consistent typed list: one kind byte, a Varint255 count, then elements packed with no
 * tag of their own. read_consistent_list reads the header, rejects counts that the remaining bytes
 * cannot hold before anything is allocated, and hands off to one decode_*_list per kind. Each of
 * these builds its result through fill_sequence, which releases the partial sequence when an
 * element fails. Float, str and bytes elements move dec.pos as they are read, while the bool list
 * reads its bits in place and moves the cursor once, after the whole sequence is built.
 */
#include "deserializing/consistent_typed_list.hpp"

#include "deserializing/primitives.hpp"
#include "format.hpp"

namespace {

// Fills a new sequence of `count` slots with make(i); make returns a new reference or nullptr.
template <typename Make>
PyObject* fill_sequence(Decoder& dec, size_t count, Make&& make) noexcept {
    PyObject* seq = new_sequence(static_cast<Py_ssize_t>(count), dec.use_tuples);
    if (!seq) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = make(i);
        // The slots after i are still NULL here, which list and tuple deallocation accept, so
        // dropping the sequence frees only the items already stored.
        if (!item) {
            Py_DECREF(seq);
            return nullptr;
        }
        sequence_set(seq, static_cast<Py_ssize_t>(i), item, dec.use_tuples);
    }
    return seq;
}

// A Varint255 length followed by that many bytes; false with "Unexpected end of input".
[[nodiscard]] bool read_element(Decoder& dec, const uint8_t*& p, size_t& n) noexcept {
    uint64_t v;
    // Checking v against the bytes left keeps p .. p + n inside the input; the cursor moves past
    // the element before the caller converts it.
    if (!decode_varint255(dec.data, dec.len, dec.pos, v) || v > dec.left()) {
        fail_end();
        return false;
    }
    n = static_cast<size_t>(v);
    p = dec.data + dec.pos;
    dec.pos += n;
    return true;
}

}  // namespace

PyObject* decode_null_list(Decoder& dec, size_t count) noexcept {
    return fill_sequence(dec, count, [](size_t) { return Py_NewRef(Py_None); });
}

PyObject* decode_floats_list(Decoder& dec, size_t count) noexcept {
    return fill_sequence(dec, count, [&](size_t) -> PyObject* {
        if (dec.left() < 8) return fail_end();
        PyObject* f = PyFloat_FromDouble(decode_f64(dec.data + dec.pos));
        dec.pos += 8;
        return f ? f : PyErr_NoMemory();
    });
}

PyObject* decode_str_list(Decoder& dec, size_t count) noexcept {
    return fill_sequence(dec, count, [&](size_t) -> PyObject* {
        const uint8_t* p;
        size_t n;
        if (!read_element(dec, p, n)) return nullptr;
        PyObject* s;
        // A zero length is the empty string; otherwise a leading ASCII_MARKER byte means the
        // remaining n - 1 bytes are ASCII, so a length of 4 with the marker gives a 3-character
        // string.
        if (n == 0)
            s = Py_NewRef(EMPTY_STRING);
        else if (p[0] == ASCII_MARKER)
            s = make_ascii_str(p + 1, n - 1);
        else
            s = make_utf8_str(p, n);
        // Every element takes an index, even a repeat or the empty string.
        if (s && !dec.holder.insert(s)) Py_CLEAR(s);
        return s;
    });
}

PyObject* decode_bytes_list(Decoder& dec, size_t count) noexcept {
    return fill_sequence(dec, count, [&](size_t) -> PyObject* {
        const uint8_t* p;
        size_t n;
        if (!read_element(dec, p, n)) return nullptr;
        PyObject* b = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p),
                                                static_cast<Py_ssize_t>(n));
        return b ? b : PyErr_NoMemory();
    });
}

PyObject* decode_bool_list(Decoder& dec, size_t count) noexcept {
    // bits is taken before any element is read, and the lambda indexes it without moving dec.pos.
    const uint8_t* bits = dec.data + dec.pos;
    PyObject* seq = fill_sequence(dec, count, [&](size_t i) -> PyObject* {
        // Bits are most significant first: element i is bit 7 - i % 8 of byte i / 8, so i = 10
        // reads byte 1 with mask 0x20.
        bool set = (bits[i / 8] >> (7 - i % 8)) & 1;
        return Py_NewRef(set ? Py_True : Py_False);
    });
    // Rounds up to whole bytes: 10 elements take 2 bytes. The cursor moves only when every element
    // succeeded.
    if (seq) dec.pos += (count + 7) / 8;
    return seq;
}

PyObject* read_consistent_list(Decoder& dec) noexcept {
    if (dec.pos >= dec.len) return fail_end();
    uint8_t kind = dec.data[dec.pos++];
    uint64_t count;
    if (!decode_varint255(dec.data, dec.len, dec.pos, count)) return fail_end();

    // The smallest payload each kind needs, checked before anything is allocated.
    size_t left = dec.left();
    bool fits;
    switch (kind) {
        // None elements have no payload, so no length check applies to them.
        case TAG_NONE:
            return decode_null_list(dec, static_cast<size_t>(count));
        case TAG_FLOAT:
            // Each float takes 8 bytes; dividing left instead of multiplying count cannot
            // overflow. With 20 bytes left, at most 2 floats fit.
            fits = count <= left / 8;
            break;
        case TAG_STR:
        case TAG_BYTES:
            // Each element needs at least its one-byte length.
            fits = count <= left;
            break;
        case TAG_BOOL:
            // The same ceiling as (count + 7) / 8, written so that a huge count cannot overflow.
            fits = count / 8 + (count % 8 != 0) <= left;
            break;
        default:
            // Any other kind is reported as a TypeError, not as a deserialization error.
            ToPyErr::to_py_error(msg::UNEXPECTED_CONSISTENT_LIST, PyExc_TypeError);
            return nullptr;
    }
    if (!fits) return fail_end();
    size_t n = static_cast<size_t>(count);
    switch (kind) {
        case TAG_FLOAT:
            return decode_floats_list(dec, n);
        case TAG_STR:
            return decode_str_list(dec, n);
        case TAG_BYTES:
            return decode_bytes_list(dec, n);
        // Only TAG_BOOL can get here, because the first switch returned for every other kind.
        default:
            return decode_bool_list(dec, n);
    }
}
