"""One fuzz case for load_bytes: the input's first byte picks the options, the rest is the buffer.

Shared by the coverage-guided fuzzer and by the corpus replay that runs under the sanitizers.
A case passes when load_bytes returns a value or fails with one of the errors that the decoder
is allowed to raise; anything else raises AssertionError (or crashes the process).
"""

from __future__ import annotations

import gc
import struct

import pytolve
from pytolve import DeserializationError, SerializationError

USE_TUPLES = 0x01
STOP_GC = 0x02
IGNORE_EXTRA = 0x04
WITH_CUSTOM_TYPES = 0x08
KIND_SHIFT = 4  # two bits: bytes, bytearray, memoryview, bytearray subclass

# The only inputs that may run out of memory by design: a None list (0e 04) and a structured
# list (13) with no keys, whose counts are not bounded by the input's size.
EXPANDING = (b"\x0e\x04", b"\x13")


class _ByteArray(bytearray):
    pass


_current: list = []  # the buffer being read, for the converter that tries to resize it


def _reenter(payload):
    # A reader callable that runs the codec again on its own payload.
    return pytolve.load_bytes(pytolve.dump_bytes(payload))


def _resize_input(payload):
    buf = _current[-1] if _current else None
    if isinstance(buf, bytearray):
        buf.extend(b"\x00" * 64)  # refused while load_bytes holds the buffer
    return payload


def _fail(payload):
    raise ValueError("refused by the reader callable")


def _as_tuple(payload):
    return tuple(payload) if isinstance(payload, (list, tuple)) else payload


READERS = {
    "point": _as_tuple,
    7: _reenter,
    "resize": _resize_input,
    "fail": _fail,
    1.5: str,
    b"id": lambda p: p,
}


EXPANSION_LIMIT = 1 << 20


def _varint255(data: bytes, pos: int):
    if pos >= len(data):
        return None, pos
    if data[pos] != 0xFF:
        return data[pos], pos + 1
    value, mult, pos = 255, 1, pos + 1
    while pos < len(data) and data[pos] != 0xFF:
        value += data[pos] * mult
        mult *= 255
        pos += 1
    return value, pos + 1


def expands_hugely(body: bytes) -> bool:
    """A None list or a keyless structured list that claims over a million items.

    Both decode as asked, within memory or with MemoryError; running them only slows the fuzzer.
    Looks at every place where such a value could start, strings included, so it errs on the
    side of skipping.
    """
    for i in range(len(body) - 1):
        if body[i] == 0x0E and body[i + 1] == 0x04:
            count, _ = _varint255(body, i + 2)
            if count is not None and count > EXPANSION_LIMIT:
                return True
        elif body[i] == 0x13:
            count, pos = _varint255(body, i + 1)
            keys, _ = _varint255(body, pos)
            if count is not None and count > EXPANSION_LIMIT and keys == 0:
                return True
    return False


def split(data: bytes):
    if not data:
        return 0, b""
    return data[0], data[1:]


def _same(a, b) -> bool:
    """Equal with exact types; floats by their bits; dict items in order."""
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        if type(x) is not type(y):
            return False
        if type(x) is float:
            if struct.pack(">d", x) != struct.pack(">d", y):
                return False
        elif type(x) in (list, tuple):
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif type(x) is dict:
            if len(x) != len(y):
                return False
            for (kx, vx), (ky, vy) in zip(x.items(), y.items()):
                stack.append((kx, ky))
                stack.append((vx, vy))
        elif x != y:
            return False
    return True


def run_one(data: bytes) -> None:
    flags, body = split(data)
    if expands_hugely(body):
        return
    kind = (flags >> KIND_SHIFT) & 3
    if kind == 0:
        buf = bytes(body)
    elif kind == 1:
        buf = bytearray(body)
    elif kind == 2:
        buf = memoryview(body)
    else:
        buf = _ByteArray(body)
    kwargs = {}
    if flags & USE_TUPLES:
        kwargs["use_tuples"] = True
    if flags & STOP_GC:
        kwargs["stop_gc"] = True
    if flags & IGNORE_EXTRA:
        kwargs["ignore_extra_data"] = True
    if flags & WITH_CUSTOM_TYPES:
        kwargs["custom_types"] = READERS
    gc_was = gc.isenabled()
    _current.append(buf)
    try:
        value = pytolve.load_bytes(buf, **kwargs)
    except DeserializationError:
        return
    except RecursionError:
        return
    except TypeError as e:
        assert str(e) == "Unexpected consistent list type", repr(e)
        return
    except MemoryError:
        assert any(p in body for p in EXPANDING), "MemoryError outside the unbounded expansions"
        return
    finally:
        _current.pop()
        assert gc.isenabled() == gc_was, "collector state not restored"

    # What was read must write and read back to the same value.
    try:
        again = pytolve.dump_bytes(value)
        back = pytolve.load_bytes(again, use_tuples=bool(flags & USE_TUPLES))
    except SerializationError:
        return  # a tuple dict key (use_tuples) or a converter's own object
    except RecursionError:
        return
    except MemoryError:
        # A second copy of an expansion that only just fitted.
        assert any(p in body for p in EXPANDING), "MemoryError outside the unbounded expansions"
        return
    if flags & WITH_CUSTOM_TYPES:
        return  # converters may return kinds that read back differently
    try:
        assert _same(value, back), "value changed on a second round trip"
    except RecursionError:
        return
