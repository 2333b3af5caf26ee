"""Structure-aware round-trip fuzzer: load_bytes(dump_bytes(v)) == v, with exact types.

    python fuzz/fuzz_roundtrip.py SECONDS

Generates values of every kind that the codec writes (big integers, floats by their bits, shared
and non-ASCII strings, packed None and bool lists, lists of records, non-str keys, custom types,
datetimes) and checks the round trip with and without use_tuples, until the time is up.
"""

from __future__ import annotations

import datetime as dt
import os
import struct
import sys
import time

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import pytolve
from pytolve import CustomType, DeserializationError, SerializationError

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


class Point:
    __slots__ = ("x", "y")

    def __init__(self, x, y):
        self.x, self.y = x, y

    def __eq__(self, other):
        return type(other) is Point and same(self.x, other.x) and same(self.y, other.y)


WRITERS = {Point: CustomType(identifier="point", converter=lambda p: [p.x, p.y])}
READERS = {"point": lambda payload: Point(*payload)}

words = st.sampled_from(["", "a", "id", "name", "é", "☃", "😀", "x" * 300, "key"])
texts = st.one_of(words, st.text(max_size=40))
ints = st.one_of(
    st.integers(-300, 300),
    st.integers(),
    st.integers(-(2**70), 2**70),
    st.builds(lambda bits, neg: (-1 if neg else 1) * (1 << bits) + bits, st.integers(60, 20000),
              st.booleans()),
)
floats = st.floats(allow_nan=True, allow_infinity=True)
leaves = st.one_of(st.none(), st.booleans(), ints, floats, texts, st.binary(max_size=40))
hashables = st.one_of(st.none(), st.booleans(), ints, floats, texts, st.binary(max_size=8))


def records(children):
    # Lists of dicts sharing their str keys: the structured-list form.
    return st.lists(texts, min_size=0, max_size=5, unique=True).flatmap(
        lambda keys: st.lists(st.fixed_dictionaries({k: children for k in keys}), min_size=2,
                              max_size=6))


def extend(children):
    return st.one_of(
        st.lists(children, max_size=6),
        st.lists(children, max_size=6).map(tuple),
        st.dictionaries(texts, children, max_size=6),
        st.dictionaries(hashables, children, max_size=6),
        records(children),
        st.lists(st.none(), min_size=2, max_size=300),
        st.lists(st.booleans(), min_size=2, max_size=40),
        st.builds(Point, children, children),
    )


values = st.recursive(leaves, extend, max_leaves=40)


def same(a, b) -> bool:
    """Equal with exact types (list and tuple, bool and int told apart), floats by their bits."""
    if type(a) is not type(b):
        return False
    if type(a) is float:
        return struct.pack(">d", a) == struct.pack(">d", b)
    if type(a) in (list, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if type(a) is dict:
        # A structured list gives every dict the first dict's key order.
        if len(a) != len(b):
            return False
        for ka, va in a.items():
            kb = next((k for k in b if same(ka, k)), _MISSING)
            if kb is _MISSING or not same(va, b[kb]):
                return False
        return True
    return a == b


_MISSING = object()


def expected(value, use_tuples: bool):
    """What the reader gives back: every list and tuple as the chosen sequence type."""
    if type(value) in (list, tuple):
        items = [expected(v, use_tuples) for v in value]
        return tuple(items) if use_tuples else items
    if type(value) is dict:
        return {expected(k, use_tuples): expected(v, use_tuples) for k, v in value.items()}
    if type(value) is Point:
        x, y = expected([value.x, value.y], use_tuples)
        return Point(x, y)
    return value


def has_bad_text(value) -> bool:
    # Lone surrogates cannot be written as UTF-8.
    if type(value) is str:
        try:
            value.encode()
        except UnicodeEncodeError:
            return True
        return False
    if type(value) in (list, tuple):
        return any(has_bad_text(v) for v in value)
    if type(value) is dict:
        return any(has_bad_text(k) or has_bad_text(v) for k, v in value.items())
    if type(value) is Point:
        return has_bad_text(value.x) or has_bad_text(value.y)
    return False


def has_tuple_key(value) -> bool:
    if type(value) in (list, tuple):
        return any(has_tuple_key(v) for v in value)
    if type(value) is dict:
        return any(type(k) is tuple or has_tuple_key(v) for k, v in value.items())
    if type(value) is Point:
        return has_tuple_key(value.x) or has_tuple_key(value.y)
    return False


@given(values, st.booleans(), st.sampled_from(["bytes", "bytearray", "memoryview"]))
def round_trip(value, use_tuples, kind):
    try:
        encoded = pytolve.dump_bytes(value, custom_types=WRITERS)
    except SerializationError:
        assert has_bad_text(value) or has_tuple_key(value), "refused a writable value"
        return
    assert not has_bad_text(value), "wrote a str that has no UTF-8 form"
    buf = {"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview}[kind](encoded)
    back = pytolve.load_bytes(buf, use_tuples=use_tuples, custom_types=READERS)
    assert same(back, expected(value, use_tuples)), (value, back)
    # Every proper prefix is truncated input.
    for cut in {3, len(encoded) // 2, len(encoded) - 1}:
        if 3 <= cut < len(encoded):
            try:
                pytolve.load_bytes(encoded[:cut], custom_types=READERS)
            except DeserializationError as e:
                assert str(e) == "Unexpected end of input", str(e)
            else:
                raise AssertionError("a truncated input decoded")


@given(st.datetimes(timezones=st.one_of(st.none(), st.timezones())))
def dates(value):
    back = pytolve.load_bytes(pytolve.dump_bytes(value, serialize_dates=True))
    assert back == value.isoformat()


def main(seconds: float) -> None:
    deadline = time.monotonic() + seconds
    examples = 0
    batch = settings(max_examples=500, deadline=None, database=None, derandomize=False,
                     suppress_health_check=list(HealthCheck))
    tests = [settings(batch)(round_trip), settings(batch)(dates)]
    rounds = 0
    while time.monotonic() < deadline:
        tests[0 if rounds % 5 else 1]()
        examples += 500
        rounds += 1
    print(f"round-trip fuzzer: {examples} generated values in {seconds:.0f} s, no failure")


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 60)
