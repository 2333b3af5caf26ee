/*
 * Writes strings, dict keys, back-references and dates into the encoder's buffer. Each non-empty
 * string is first looked up in the string table. One already written in this call becomes a
 * reference to its index, and a new one takes the next index and is written in full with its byte
 * length. Dates are turned into isoformat text and then follow the same string path.
 */
#include "serializing/primitives.hpp"

#include "format.hpp"
#include "serializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

namespace {

// ascii picks the ASCII tag or marker when the text is written.
struct StrText {
    const char* data;
    size_t size;
    bool ascii;
};

// ASCII strs are copied from their own storage; others use the cached UTF-8 form.
[[nodiscard]] inline bool str_text(PyObject* s, StrText& out) noexcept {
    if (PyUnicode_IS_ASCII(s)) [[likely]] {
        out = {ascii_data(s), static_cast<size_t>(PyUnicode_GET_LENGTH(s)), true};
        return true;
    }
    Utf8View view;
    if (!py_str_to_utf8(s, view)) [[unlikely]] {
        // Only encode errors, such as those from lone surrogates, are replaced by the
        // serialization error; other failures keep their own exception.
        if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
            PyErr_Clear();
            ToPyErr::to_py_error(msg::INVALID_STR, SERIALIZATION_ERROR_TYPE);
        }
        return false;
    }
    out = {view.data, static_cast<size_t>(view.size), false};
    return true;
}

}  // namespace

bool encode_pointer(PyBytesBuffer& buf, uint64_t i) noexcept {
    // One reserve before the branch covers whichever form is chosen.
    if (!buf.reserve(VARINT255_MAX_LEN + 1)) return false;
    uint8_t* p = buf.tail();
    // This picks the shortest big-endian form that fits: index 300 exceeds 0xFF, so it becomes
    // TAG_POINTER_2, 0x01, 0x2C.
    if (i <= 0xFF) {
        p[0] = TAG_POINTER_1;
        p[1] = static_cast<uint8_t>(i);
        buf.advance(2);
    } else if (i <= 0xFFFF) {
        p[0] = TAG_POINTER_2;
        p[1] = static_cast<uint8_t>(i >> 8);
        p[2] = static_cast<uint8_t>(i);
        buf.advance(3);
    } else if (i <= 0xFFFFFF) {
        p[0] = TAG_POINTER_3;
        p[1] = static_cast<uint8_t>(i >> 16);
        p[2] = static_cast<uint8_t>(i >> 8);
        p[3] = static_cast<uint8_t>(i);
        buf.advance(4);
    } else if (i <= 0xFFFFFFFFull) {
        p[0] = TAG_POINTER_4;
        p[1] = static_cast<uint8_t>(i >> 24);
        p[2] = static_cast<uint8_t>(i >> 16);
        p[3] = static_cast<uint8_t>(i >> 8);
        p[4] = static_cast<uint8_t>(i);
        buf.advance(5);
    } else {
        p[0] = TAG_POINTER;
        buf.advance(1 + encode_varint255(i, p + 1));
    }
    return true;
}

// The text is needed only when a string is written in full: a string found in the table was
// already converted once, with success, in this call.
bool write_string(Encoder& enc, PyObject* s) noexcept {
    // Empty strings take a single tag and never enter the table, so they use no index.
    if (PyUnicode_GET_LENGTH(s) == 0) return enc.buf.push(TAG_EMPTY_STR);

    uint64_t index;
    // Inserted has already assigned s the next index, so its full text must follow.
    switch (enc.strings.find_or_insert(s, index)) {
        case StringTable::Lookup::Found:
            return encode_pointer(enc.buf, index);
        case StringTable::Lookup::Failed:
            return false;
        case StringTable::Lookup::Inserted:
            break;
    }
    StrText text;
    if (!str_text(s, text)) return false;
    if (!enc.buf.reserve(1 + VARINT255_MAX_LEN + text.size)) return false;
    uint8_t* p = enc.buf.tail();
    p[0] = text.ascii ? TAG_ASCII_STR : TAG_STR;
    // The length written counts bytes of text, which for ASCII equals the character count.
    size_t head = 1 + encode_varint255(text.size, p + 1);
    std::memcpy(p + head, text.data, text.size);
    enc.buf.advance(head + text.size);
    return true;
}

// Unlike write_string, empty keys also go through the table, and a found key is always
// KEY_POINTER_MARKER plus a varint rather than a size-picked pointer form.
bool write_key_string(Encoder& enc, PyObject* key) noexcept {
    uint64_t index;
    switch (enc.strings.find_or_insert(key, index)) {
        case StringTable::Lookup::Found: {
            if (!enc.buf.reserve(1 + VARINT255_MAX_LEN)) return false;
            uint8_t* p = enc.buf.tail();
            p[0] = KEY_POINTER_MARKER;
            enc.buf.advance(1 + encode_varint255(index, p + 1));
            return true;
        }
        case StringTable::Lookup::Failed:
            return false;
        case StringTable::Lookup::Inserted:
            break;
    }
    StrText text;
    if (!str_text(key, text)) return false;
    if (!enc.buf.reserve(VARINT255_MAX_LEN + 1 + text.size)) return false;
    uint8_t* p = enc.buf.tail();
    size_t head;
    // ASCII keys store length + 1 before ASCII_MARKER: the key "id" gives varint254(3),
    // ASCII_MARKER, 'i', 'd'.
    if (text.ascii) {
        head = encode_varint254(text.size + 1, p);
        p[head++] = ASCII_MARKER;
    } else {
        head = encode_varint254(text.size, p);
    }
    std::memcpy(p + head, text.data, text.size);
    enc.buf.advance(head + text.size);
    return true;
}

bool serialize_date(Encoder& enc, PyObject* value) noexcept {
    PyPointer args(temporary_tuple_of(value));
    if (!args) return false;
    // The datetime.datetime method itself, so subclasses that override isoformat get the
    // standard text.
    PyPointer text(PyObject_CallObject(ISO_FORMAT_FUNC, args.get()));
    // A raised exception and a result that is not exactly a str both end here.
    if (!text || !PyUnicode_CheckExact(text.get())) {
        raise_replacing(msg::FAILED_SERIALIZE_DATE, SERIALIZATION_ERROR_TYPE);
        return false;
    }
    return write_string(enc, text.get());
}
