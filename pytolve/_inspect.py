"""A pure-Python reader of the tolve format that records where every byte goes.

The native decoder is what programs use; this one serves the command line's `inspect` and
`stats`: for every value it keeps the offset, the tag, the bytes the value takes itself and, for
strings, the pointer-table index that it enters or names. It follows the same rules as the
native reader and fails on the same inputs with the same messages.
"""

from __future__ import annotations

import struct
import sys
from dataclasses import dataclass, field
from typing import Any, Final

__all__ = [
    "CustomValue",
    "FormatError",
    "KIND_ORDER",
    "Node",
    "TAG_NAMES",
    "Walk",
    "pointer_savings",
    "walk",
]

HEADER: Final = b"<o>"
MAX_DEPTH: Final = 20_000
# Items that a list of None or a structured list without keys may claim: such counts cost
# the writer a few bytes whatever their size, so the walker bounds what it builds for them.
MAX_EXPANSION: Final = 10_000_000

TAG_NAMES: Final[dict[int, str]] = {
    0: "empty str",
    1: "empty bytes",
    2: "true",
    3: "false",
    4: "none",
    5: "empty list",
    6: "empty dict",
    7: "int",
    8: "negative int",
    9: "float",
    10: "str",
    11: "bytes",
    13: "list",
    14: "packed list",
    15: "dict",
    16: "str-key dict",
    17: "pointer",
    18: "ascii str",
    19: "structured list",
    20: "pointer1",
    21: "pointer2",
    22: "pointer3",
    23: "pointer4",
    24: "custom",
}

# Element kinds of a packed (consistent typed) list, by their kind byte.
PACKED_KINDS: Final[dict[int, str]] = {4: "none", 9: "float", 10: "str", 11: "bytes", 12: "bool"}

# The categories that `stats` adds bytes up by, in the order it prints them.
KIND_ORDER: Final = (
    "header",
    "containers",
    "none and bools",
    "integers",
    "floats",
    "strings in full",
    "string pointers",
    "bytes",
    "custom types",
    "extra data",
)

_END: Final = "Unexpected end of input"
_CORRUPTED: Final = "Corrupted data"
_ESCAPE: Final = 0xFF
_MARKER: Final = 0xFE


class FormatError(Exception):
    """The input is not a valid tolve buffer; `offset` is where reading stopped."""

    def __init__(self, message: str, offset: int, *, limit: bool = False) -> None:
        super().__init__(message)
        self.message = message
        self.offset = offset
        self.limit = limit  # a bound of this walker, not a fault of the input
        self.partial: Walk | None = None

    def __str__(self) -> str:
        return f"{self.message} (at offset {self.offset})"


@dataclass(frozen=True, slots=True)
class CustomValue:
    """A custom-type value as written: its identifier and the converter's payload."""

    identifier: Any
    payload: Any


@dataclass(slots=True)
class Node:
    """One entry of the annotated view: a value, a dict key or a packed element."""

    offset: int
    depth: int
    name: str
    kind: str
    size: int = 0  # bytes of this entry alone, its children excluded
    detail: str = ""
    label: str | None = None  # "key", or the column a structured-list value belongs to
    string: str | None = None  # the text of a string, or of the string a pointer names
    entered: int | None = None  # pointer-table index that this string takes
    pointer: int | None = None  # pointer-table index that this pointer names


@dataclass(slots=True)
class Walk:
    """Everything read from one buffer."""

    nodes: list[Node] = field(default_factory=list)
    strings: list[str] = field(default_factory=list)
    value: Any = None
    end: int = 0  # offset just after the root value
    size: int = 0  # length of the whole input

    @property
    def extra(self) -> int:
        return self.size - self.end


def _count(n: int, one: str, many: str | None = None) -> str:
    return f"{n} {one if n == 1 else many or one + 's'}"


def _short(text: str, limit: int = 60) -> str:
    if len(text) <= limit:
        return repr(text)
    return repr(text[:limit]) + f"… ({len(text)} chars)"


def _int_text(value: int) -> str:
    # str() of a huge int is slow and refused past a few thousand digits.
    if value.bit_length() > 3000:
        return f"<{value.bit_length()} bits>"
    text = str(value)
    if len(text) > 40:
        return f"{text[:20]}…{text[-8:]} ({len(text)} digits)"
    return text


def _combine_digits(digits: bytes, base: int) -> int:
    """Value of base-`base` digits, least significant first, in sub-quadratic time."""
    if len(digits) <= 16:
        value = 0
        for d in reversed(digits):
            value = value * base + d
        return value
    values = list(digits)
    weight = base
    while len(values) > 1:
        if len(values) % 2:
            values.append(0)
        values = [values[i] + values[i + 1] * weight for i in range(0, len(values), 2)]
        weight *= weight
    return values[0]


class _Reader:
    def __init__(self, data: bytes, walk: Walk) -> None:
        self.data = data
        self.pos = len(HEADER)
        self.walk = walk
        self.nodes = walk.nodes
        self.strings = walk.strings

    # -- primitive reads -------------------------------------------------------------------

    def fail(self, message: str, offset: int | None = None, *, limit: bool = False) -> FormatError:
        return FormatError(message, self.pos if offset is None else offset, limit=limit)

    def bound(self, n: int, what: str, offset: int) -> None:
        if n > MAX_EXPANSION:
            raise self.fail(f"{what} of {n} items is more than {MAX_EXPANSION} to build", offset, limit=True)

    def byte(self) -> int:
        if self.pos >= len(self.data):
            raise self.fail(_END)
        b = self.data[self.pos]
        self.pos += 1
        return b

    def take(self, n: int) -> bytes:
        if n > len(self.data) - self.pos:
            raise self.fail(_END)
        chunk = self.data[self.pos : self.pos + n]
        self.pos += n
        return chunk

    def varint(self, base: int = 255, first: int | None = None) -> int:
        b = self.byte() if first is None else first
        if b != _ESCAPE:
            return b
        stop = self.data.find(_ESCAPE, self.pos)
        if stop < 0:
            self.pos = len(self.data)
            raise self.fail(_END)
        digits = self.data[self.pos : stop]
        self.pos = stop + 1
        return base + _combine_digits(digits, base)

    def remaining(self) -> int:
        return len(self.data) - self.pos

    def count(self) -> int:
        # Every item takes at least one byte: a larger count cannot be honest.
        n = self.varint()
        if n > self.remaining():
            raise self.fail(_END)
        return n

    # -- strings ---------------------------------------------------------------------------

    def text(self, raw: bytes, ascii_only: bool) -> str:
        try:
            return raw.decode("ascii" if ascii_only else "utf-8")
        except UnicodeDecodeError:
            raise self.fail(_CORRUPTED) from None

    def enter(self, node: Node, text: str) -> None:
        node.string = text
        node.entered = len(self.strings)
        self.strings.append(text)

    def lookup(self, node: Node, index: int, start: int) -> str:
        node.pointer = index
        if index >= len(self.strings):
            raise self.fail(_CORRUPTED, start)
        text = self.strings[index]
        node.string = text
        node.detail = f"#{index} → {_short(text)}"
        return text

    def key_string(self, depth: int) -> str:
        start = self.pos
        first = self.byte()
        node = Node(start, depth, "key", "strings in full")
        self.nodes.append(node)
        if first == _MARKER:
            index = self.varint()
            node.name, node.kind, node.size = "key pointer", "string pointers", self.pos - start
            return self.lookup(node, index, start)
        length = self.varint(254, first)
        raw = self.take(length)
        if raw[:1] == bytes([_MARKER]):
            text = self.text(raw[1:], ascii_only=True)
        else:
            text = self.text(raw, ascii_only=False)
        node.size = self.pos - start
        node.detail = _short(text)
        self.enter(node, text)
        return text

    # -- values ----------------------------------------------------------------------------

    def value(self, depth: int, label: str | None = None) -> Any:
        start = self.pos
        if depth > MAX_DEPTH:
            raise self.fail(f"nested more than {MAX_DEPTH} levels deep", limit=True)
        tag = self.byte()
        node = Node(start, depth, TAG_NAMES.get(tag, "small int"), "containers", label=label)
        self.nodes.append(node)
        result: Any
        if tag <= 6:
            result, node.kind = _CONSTANTS[tag]
        elif tag == 7 or tag == 8:
            magnitude = self.varint()
            result = magnitude if tag == 7 else -magnitude
            node.kind, node.detail = "integers", _int_text(result)
        elif tag == 9:
            (result,) = struct.unpack(">d", self.take(8))
            node.kind, node.detail = "floats", repr(result)
        elif tag == 10 or tag == 18:
            raw = self.take(self.varint())
            result = self.text(raw, ascii_only=tag == 18)
            node.kind, node.size, node.detail = "strings in full", self.pos - start, _short(result)
            self.enter(node, result)
        elif tag == 11:
            result = self.take(self.varint())
            node.kind, node.detail = "bytes", f"{len(result)} bytes"
        elif tag == 13:
            n = self.count()
            node.detail = _count(n, "item")
            node.size = self.pos - start
            result = [self.value(depth + 1) for _ in range(n)]
        elif tag == 14:
            result = self.packed_list(node, depth)
        elif tag == 15:
            result = self.dict_of_values(node, depth)
        elif tag == 16:
            n = self.count()
            node.detail = _count(n, "entry", "entries")
            node.size = self.pos - start
            result = {}
            for _ in range(n):
                key = self.key_string(depth + 1)
                result[key] = self.value(depth + 1)
        elif tag == 17 or 20 <= tag <= 23:
            index = self.varint() if tag == 17 else int.from_bytes(self.take(tag - 19), "big")
            node.kind, node.size = "string pointers", self.pos - start
            result = self.lookup(node, index, start)
        elif tag == 19:
            result = self.structured_list(node, depth)
        elif tag == 24:
            node.kind, node.size = "custom types", 1
            identifier = self.value(depth + 1, "identifier")
            node.detail = f"identifier {identifier!r}"
            result = CustomValue(identifier, self.value(depth + 1, "payload"))
        else:
            result = (tag - 30) % 256
            node.kind, node.detail = "integers", str(result)
        if node.size == 0:
            node.size = self.pos - start
        return result

    def packed_list(self, node: Node, depth: int) -> list[Any]:
        kind = self.byte()
        n = self.varint()
        if kind not in PACKED_KINDS:
            raise self.fail("Unexpected consistent list type", node.offset)
        item_size = {9: 8, 10: 1, 11: 1, 12: 0, 4: 0}[kind]
        payload = (n + 7) // 8 if kind == 12 else n * item_size
        if payload > self.remaining():
            raise self.fail(_END)
        node.detail = f"{n} × {PACKED_KINDS[kind]}"
        node.size = self.pos - node.offset
        if kind == 4:
            node.kind = "none and bools"
            self.bound(n, "a list of None", node.offset)
            return [None] * n
        if kind == 12:
            bits = self.take(payload)
            node.kind, node.size = "none and bools", self.pos - node.offset
            flags = [bool(bits[i >> 3] & (0x80 >> (i & 7))) for i in range(n)]
            shown = "".join("1" if flag else "0" for flag in flags[:64])
            node.detail += f": {shown}{'…' if n > 64 else ''}"
            return flags
        items: list[Any] = []
        for _ in range(n):
            start = self.pos
            element = Node(start, depth + 1, PACKED_KINDS[kind], "containers")
            self.nodes.append(element)
            if kind == 9:
                (item,) = struct.unpack(">d", self.take(8))
                element.kind, element.detail = "floats", repr(item)
            else:
                raw = self.take(self.varint())
                if kind == 11:
                    item = raw
                    element.kind, element.detail = "bytes", f"{len(raw)} bytes"
                else:
                    if raw[:1] == bytes([_MARKER]):
                        item = self.text(raw[1:], ascii_only=True)
                    else:
                        item = self.text(raw, ascii_only=False)
                    element.kind, element.detail = "strings in full", _short(item)
                    element.size = self.pos - start
                    self.enter(element, item)
            element.size = self.pos - start
            items.append(item)
        return items

    def dict_of_values(self, node: Node, depth: int) -> dict[Any, Any]:
        n = self.count()
        node.detail = _count(n, "entry", "entries")
        node.size = self.pos - node.offset
        result: dict[Any, Any] = {}
        for _ in range(n):
            key_offset = self.pos
            key = self.value(depth + 1, "key")
            item = self.value(depth + 1)
            self.store(result, key, item, key_offset)
        return result

    def store(self, target: dict[Any, Any], key: Any, item: Any, offset: int) -> None:
        try:
            target[key] = item
        except TypeError:
            raise self.fail(f"Invalid type for a key: {type(key)!r}", offset) from None

    def structured_list(self, node: Node, depth: int) -> list[dict[Any, Any]]:
        n = self.varint()
        k = self.varint()
        if n == 0:
            raise self.fail(_CORRUPTED)
        if k > self.remaining() or (k >= 1 and n > self.remaining()):
            raise self.fail(_END)
        node.detail = f"{_count(n, 'dict')} × {_count(k, 'key')}"
        if k == 0:
            self.bound(n, "a structured list without keys", node.offset)
        node.size = self.pos - node.offset
        first: dict[Any, Any] = {}
        keys: list[Any] = []
        row = Node(self.pos, depth + 1, "row", "containers", detail="0: keys and values")
        self.nodes.append(row)
        for _ in range(k):
            key_offset = self.pos
            key = self.value(depth + 2, "key")
            item = self.value(depth + 2)
            self.store(first, key, item, key_offset)
            keys.append(key)
        rows = [first]
        for i in range(1, n):
            if k == 0:
                rows.append({})
                continue
            self.nodes.append(Node(self.pos, depth + 1, "row", "containers", detail=str(i)))
            rows.append({key: self.value(depth + 2, _label(key)) for key in keys})
        return rows


def _label(key: Any) -> str:
    return _short(key, 30) if isinstance(key, str) else repr(key)


_CONSTANTS: Final[dict[int, tuple[Any, str]]] = {
    0: ("", "strings in full"),
    1: (b"", "bytes"),
    2: (True, "none and bools"),
    3: (False, "none and bools"),
    4: (None, "none and bools"),
    5: ([], "containers"),
    6: ({}, "containers"),
}


def walk(data: bytes) -> Walk:
    """Reads a whole tolve buffer; bytes after the root value are left for the caller to judge.

    Raises `FormatError` for malformed input, with what was read before it in `partial`.
    """
    result = Walk(size=len(data))
    reader = _Reader(data, result)
    # At most two frames per level of nesting, on top of the caller's; Python-to-Python calls
    # do not use the C stack, so the room costs only memory.
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(limit + 2 * MAX_DEPTH + 100)
    try:
        result.value = reader.value(0)
    except FormatError as error:
        for node in result.nodes:
            if node.size == 0 and node.name != "row":
                node.detail = "(cut short)"
        error.partial = result
        raise
    finally:
        sys.setrecursionlimit(limit)
    result.end = reader.pos
    return result


def pointer_savings(result: Walk) -> list[tuple[int, int, int]]:
    """For every pointer-table index that pointers name: (index, pointer count, bytes saved).

    A pointer saves what writing the string again in the form first used would have cost,
    less its own size.
    """
    sizes: dict[int, int] = {}
    for node in result.nodes:
        if node.entered is not None:
            sizes[node.entered] = node.size
    found: dict[int, list[int]] = {}
    for node in result.nodes:
        if node.pointer is not None and node.pointer in sizes:
            entry = found.setdefault(node.pointer, [0, 0])
            entry[0] += 1
            entry[1] += sizes[node.pointer] - node.size
    return [(index, count, saved) for index, (count, saved) in sorted(found.items())]
