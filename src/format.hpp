#pragma once

#include <cstddef>
#include <cstdint>

// Tag bytes of the tolve format.
inline constexpr uint8_t TAG_EMPTY_STR = 0;
inline constexpr uint8_t TAG_EMPTY_BYTES = 1;
inline constexpr uint8_t TAG_TRUE = 2;
inline constexpr uint8_t TAG_FALSE = 3;
inline constexpr uint8_t TAG_NONE = 4;
inline constexpr uint8_t TAG_EMPTY_LIST = 5;
inline constexpr uint8_t TAG_EMPTY_DICT = 6;
inline constexpr uint8_t TAG_POS_INT = 7;
inline constexpr uint8_t TAG_NEG_INT = 8;
inline constexpr uint8_t TAG_FLOAT = 9;
inline constexpr uint8_t TAG_STR = 10;
inline constexpr uint8_t TAG_BYTES = 11;
inline constexpr uint8_t TAG_BOOL = 12;
inline constexpr uint8_t TAG_LIST = 13;
inline constexpr uint8_t TAG_CONSISTENT_LIST = 14;
inline constexpr uint8_t TAG_DICT = 15;
inline constexpr uint8_t TAG_STR_KEY_DICT = 16;
inline constexpr uint8_t TAG_POINTER = 17;
inline constexpr uint8_t TAG_ASCII_STR = 18;
inline constexpr uint8_t TAG_STRUCTURED_LIST = 19;
inline constexpr uint8_t TAG_POINTER_1 = 20;
inline constexpr uint8_t TAG_POINTER_2 = 21;
inline constexpr uint8_t TAG_POINTER_3 = 22;
inline constexpr uint8_t TAG_POINTER_4 = 23;
inline constexpr uint8_t TAG_CUSTOM_TYPE = 24;
inline constexpr uint8_t TAG_SMALL_INT_BASE = 30;
inline constexpr int64_t SMALL_INT_MAX = 224;

inline constexpr uint8_t FORMAT_HEADER[3] = {0x3C, 0x6F, 0x3E};
inline constexpr size_t FORMAT_HEADER_LEN = sizeof(FORMAT_HEADER);

// First byte of a KeyString that points at an earlier string, and the first payload byte of
// an ASCII text; 0xFE never occurs in UTF-8, so neither can be mistaken for text.
inline constexpr uint8_t KEY_POINTER_MARKER = 0xFE;
inline constexpr uint8_t ASCII_MARKER = 0xFE;

inline constexpr uint8_t VARINT_ESCAPE = 0xFF;
inline constexpr size_t VARINT255_MAX_LEN = 11;

// Shortest escaped base-255 form of n, least significant digit first. Returns the length.
constexpr size_t encode_varint255(uint64_t n, uint8_t* out) noexcept {
    if (n <= 254) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    size_t i = 0;
    out[i++] = VARINT_ESCAPE;
    uint64_t m = n - 255;
    while (m != 0) {
        out[i++] = static_cast<uint8_t>(m % 255);
        m /= 255;
    }
    out[i++] = VARINT_ESCAPE;
    return i;
}

// Same shape as Varint255 in base 254: 0xFE stays free to mark a KeyString pointer.
constexpr size_t encode_varint254(uint64_t n, uint8_t* out) noexcept {
    if (n <= 253) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    size_t i = 0;
    out[i++] = VARINT_ESCAPE;
    uint64_t m = n - 254;
    while (m != 0) {
        out[i++] = static_cast<uint8_t>(m % 254);
        m /= 254;
    }
    out[i++] = VARINT_ESCAPE;
    return i;
}

// Reads the long form after its escape byte, in the given base. Values past 2^64 - 1 saturate
// so that the caller's bound check rejects them. False when the input ends first.
template <uint64_t Base>
constexpr bool decode_varint_tail(const uint8_t* in, size_t len, size_t& pos,
                                  uint64_t& value) noexcept {
    uint64_t acc = Base;
    uint64_t mult = 1;
    bool saturated = false;
    while (true) {
        if (pos >= len) {
            pos = len;
            return false;
        }
        uint8_t d = in[pos++];
        if (d == VARINT_ESCAPE) break;
        if (saturated || d == 0) {
            if (!saturated && mult != 0) {
                if (__builtin_mul_overflow(mult, Base, &mult)) mult = 0;
            }
            continue;
        }
        uint64_t term;
        if (mult == 0 || __builtin_mul_overflow(static_cast<uint64_t>(d), mult, &term) ||
            __builtin_add_overflow(acc, term, &acc)) {
            saturated = true;
            continue;
        }
        if (__builtin_mul_overflow(mult, Base, &mult)) mult = 0;
    }
    value = saturated ? UINT64_MAX : acc;
    return true;
}

// False when the input ends before the form is complete.
constexpr bool decode_varint255(const uint8_t* in, size_t len, size_t& pos,
                                uint64_t& value) noexcept {
    if (pos >= len) return false;
    uint8_t b = in[pos++];
    if (b != VARINT_ESCAPE) {
        value = b;
        return true;
    }
    return decode_varint_tail<255>(in, len, pos, value);
}

static_assert([] {
    uint8_t buf[VARINT255_MAX_LEN] = {};
    return encode_varint255(300, buf) == 3 && buf[0] == 0xFF && buf[1] == 0x2D && buf[2] == 0xFF;
}());
static_assert([] {
    uint8_t buf[VARINT255_MAX_LEN] = {};
    return encode_varint255(UINT64_MAX, buf) == 11 && buf[1] == 0x00 && buf[9] == 0x01;
}());
