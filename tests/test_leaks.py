"""Every success and failure path, run many times: the references held on the caller's objects
(inputs, option values, converters, identifiers, custom_types dicts) come back to where they were,
and traced memory does not grow."""

import datetime as dt
import gc
import os
import sys
import tracemalloc

import pytest

from pytolve import CustomType, DeserializationError, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
ROUNDS = 300
# Under AddressSanitizer or memcheck (both replace malloc) the interpreter's own datetime
# formatting keeps growing traced memory; there the tool watches memory and only references are
# checked here.
UNDER_SANITIZER = any(t in os.environ.get("LD_PRELOAD", "") for t in ("libasan", "vgpreload"))


class Flag:
    """An option value whose truth is asked for (and may fail)."""

    def __init__(self, value, fails=False):
        self.value, self.fails = value, fails

    def __bool__(self):
        if self.fails:
            raise ZeroDivisionError("no truth")
        return self.value


class Point:
    def __init__(self, x, y):
        self.x, self.y = x, y


class Unregistered:
    pass


class BadZone(dt.tzinfo):
    def utcoffset(self, when):
        raise ValueError("no offset")


def _to_pair(p):
    return [p.x, p.y]


def _refuse(value):
    raise ValueError("refused")


# Objects whose reference counts are watched: one of each kind that a call receives.
IDENT = "point-" + str(id(Point))  # a str of its own, not interned
IDENT_NUM = 2.5**0.5  # a float of its own
TRUE = Flag(True)
FALSE = Flag(False)
FAILING = Flag(True, fails=True)
WRITERS = {Point: CustomType(IDENT, _to_pair), dt.date: CustomType(IDENT_NUM, str)}
FAILING_WRITERS = {Point: CustomType(IDENT, _refuse)}
def _from_pair(payload):
    return tuple(payload)


READERS = {IDENT: _from_pair, IDENT_NUM: str}
FAILING_READERS = {IDENT: _refuse}
NOT_CALLABLE = {IDENT: 5}
VALUE = {
    "rows": [{"id": i, "name": f"n{i % 3}", "p": Point(i, "x")} for i in range(6)],
    "big": -(7**300),
    "flags": [True, False, True],
    "nones": [None, None],
    "misc": [1.5, b"raw", (1, "t"), {1: "one", None: 2}, dt.date(2020, 1, 2)],
    "when": dt.datetime(2020, 1, 2, 3, 4, 5, tzinfo=dt.timezone.utc),
}
ENCODED = dump_bytes(VALUE, custom_types=WRITERS, serialize_dates=True)
ENCODED_ARRAY = bytearray(ENCODED)
SURROGATE = "bad \udc80 text"
LIST_WITH_SET = [1, "a", {2}]


def _in(hex_body):
    return HEADER + bytes.fromhex(hex_body)


def _changing_dict():
    d = {"a": None, "b": 1}
    d["a"] = Hook(lambda: d.update(c=1))
    return d


class Hook:
    def __init__(self, action):
        self.action = action


HOOKS = {Hook: CustomType("hook", lambda h: h.action())}

CASES = [
    # dump_bytes
    ("dump: a rich value", lambda: dump_bytes(VALUE, custom_types=WRITERS, serialize_dates=TRUE), None),
    ("dump: no argument", lambda: dump_bytes(), TypeError),
    ("dump: two positional", lambda: dump_bytes(VALUE, VALUE), TypeError),
    ("dump: obj twice", lambda: dump_bytes(VALUE, obj=VALUE), TypeError),
    ("dump: unknown keyword", lambda: dump_bytes(VALUE, nope=TRUE), TypeError),
    ("dump: custom_types not a dict", lambda: dump_bytes(VALUE, custom_types=[WRITERS]), TypeError),
    ("dump: custom_types key not a type", lambda: dump_bytes(1, custom_types={IDENT: WRITERS[Point]}), TypeError),
    ("dump: custom_types value not a CustomType", lambda: dump_bytes(1, custom_types={Point: _to_pair}), TypeError),
    ("dump: failing truth of serialize_dates", lambda: dump_bytes(VALUE, serialize_dates=FAILING), ZeroDivisionError),
    ("dump: unexpected type deep inside", lambda: dump_bytes(LIST_WITH_SET), SerializationError),
    ("dump: unregistered object", lambda: dump_bytes([VALUE, Unregistered()], custom_types=WRITERS), SerializationError),
    ("dump: datetime without serialize_dates", lambda: dump_bytes([dt.datetime(2020, 1, 1)]), SerializationError),
    ("dump: str without UTF-8", lambda: dump_bytes({"k": [SURROGATE]}), SerializationError),
    ("dump: failing converter", lambda: dump_bytes([1, Point(1, 2)], custom_types=FAILING_WRITERS), SerializationError),
    ("dump: failing isoformat", lambda: dump_bytes([dt.datetime(2020, 1, 1, tzinfo=BadZone())], serialize_dates=TRUE), SerializationError),
    ("dump: tuple as a dict key", lambda: dump_bytes({(1, 2): IDENT}), SerializationError),
    ("dump: dict changed while written", lambda: dump_bytes(_changing_dict(), custom_types=HOOKS), SerializationError),
    ("dump: too deep", lambda: dump_bytes(DEEP_VALUE, custom_types=WRITERS), RecursionError),
    # load_bytes
    ("load: a rich value", lambda: load_bytes(ENCODED, custom_types=READERS, use_tuples=TRUE, stop_gc=TRUE, ignore_extra_data=FALSE), None),
    ("load: bytearray", lambda: load_bytes(ENCODED_ARRAY, custom_types=READERS), None),
    ("load: memoryview", lambda: load_bytes(memoryview(ENCODED), custom_types=READERS), None),
    ("load: extra data ignored", lambda: load_bytes(ENCODED + b"\x00", custom_types=READERS, ignore_extra_data=TRUE), None),
    ("load: no argument", lambda: load_bytes(), TypeError),
    ("load: buffer twice", lambda: load_bytes(ENCODED, buffer=ENCODED), TypeError),
    ("load: unknown keyword", lambda: load_bytes(ENCODED, nope=TRUE), TypeError),
    ("load: custom_types not a dict", lambda: load_bytes(ENCODED, custom_types=[READERS]), TypeError),
    ("load: converter not callable", lambda: load_bytes(ENCODED, custom_types=NOT_CALLABLE), TypeError),
    ("load: failing truth of use_tuples", lambda: load_bytes(ENCODED, use_tuples=FAILING), ZeroDivisionError),
    ("load: failing truth of stop_gc", lambda: load_bytes(ENCODED, stop_gc=FAILING), ZeroDivisionError),
    ("load: not a buffer", lambda: load_bytes(IDENT), TypeError),
    ("load: truncated input", lambda: load_bytes(ENCODED[:-7], custom_types=READERS), DeserializationError),
    ("load: truncated list", lambda: load_bytes(_in("0d 03 12 01 61 1f")), DeserializationError),
    ("load: bad pointer", lambda: load_bytes(_in("0d 02 12 01 61 14 05")), DeserializationError),
    ("load: bad key pointer", lambda: load_bytes(_in("10 02 01 61 1f fe 07 1f")), DeserializationError),
    ("load: invalid UTF-8", lambda: load_bytes(_in("0d 02 12 01 61 0a 02 c3 28")), DeserializationError),
    ("load: high byte in ASCII text", lambda: load_bytes(_in("0d 02 12 01 61 12 01 80")), DeserializationError),
    ("load: extra data", lambda: load_bytes(ENCODED + b"\x00", custom_types=READERS), DeserializationError),
    ("load: unknown custom type", lambda: load_bytes(ENCODED, custom_types={}), DeserializationError),
    ("load: unhashable identifier", lambda: load_bytes(_in("0d 02 12 01 61 18 0d 01 1f 1f"), custom_types=READERS), DeserializationError),
    ("load: failing reader", lambda: load_bytes(ENCODED, custom_types=FAILING_READERS), DeserializationError),
    ("load: unhashable key", lambda: load_bytes(_in("0f 02 12 01 61 1f 0d 01 1f 1f")), DeserializationError),
    ("load: unknown list kind", lambda: load_bytes(_in("0d 02 12 01 61 0e 07 02")), TypeError),
    ("load: structured list of no dicts", lambda: load_bytes(_in("0d 02 12 01 61 13 00 00")), DeserializationError),
    ("load: huge None list", lambda: load_bytes(_in("0e 04 ff fe fe fe fe fe fe fe fe ff")), MemoryError),
    ("load: too deep", lambda: load_bytes(DEEP_INPUT), RecursionError),
]

DEEP_INPUT = HEADER + bytes.fromhex("0d 01") * 100_000 + b"\x1e"


def _deep():
    v = [Point(1, IDENT)]
    for _ in range(100_000):
        v = [v]
    return v


DEEP_VALUE = _deep()

WATCHED = [IDENT, IDENT_NUM, TRUE, FALSE, FAILING, WRITERS, FAILING_WRITERS, READERS,
           FAILING_READERS, NOT_CALLABLE, VALUE, ENCODED, ENCODED_ARRAY, SURROGATE, LIST_WITH_SET,
           _to_pair, _refuse, _from_pair, WRITERS[Point], Point, DEEP_VALUE]


def _run(call, error):
    try:
        call()
    except Exception as e:
        assert error is not None and isinstance(e, error), repr(e)
    else:
        assert error is None


@pytest.mark.parametrize(("name", "call", "error"), CASES, ids=[c[0] for c in CASES])
def test_no_reference_or_memory_is_left_behind(name, call, error):
    # A call that fails at the recursion limit does thousands of levels of work.
    rounds = 30 if name.endswith("too deep") else ROUNDS
    for _ in range(10):
        _run(call, error)
    gc.collect()
    before = [sys.getrefcount(o) for o in WATCHED]
    tracemalloc.start()
    try:
        # Free lists and caches fill up during the first window; a leak keeps growing after it.
        for _ in range(rounds):
            _run(call, error)
        gc.collect()
        start = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            _run(call, error)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - start
    finally:
        tracemalloc.stop()
    after = [sys.getrefcount(o) for o in WATCHED]
    changed = {i: (b, a) for i, (b, a) in enumerate(zip(before, after)) if a != b}
    assert not changed, changed
    if not UNDER_SANITIZER:
        assert grown < 4096, f"{grown} bytes more after {rounds} calls"
    assert gc.isenabled()
