"""load_bytes(dump_bytes(v)) gives v back, exact types and all; cut encodings never decode."""

import json
import struct
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pytolve import DeserializationError, SerializationError, dump_bytes, load_bytes

BENCH_DATA = Path(__file__).resolve().parents[2] / "shared" / "bench-data"


def float_bits(x):
    return struct.pack(">d", x)


def assert_same(got, expected):
    """Equal with the exact same types: list is not tuple, bool is not int, floats by bits."""
    assert type(got) is type(expected), (got, expected)
    if type(got) is float:
        assert float_bits(got) == float_bits(expected)
    elif type(got) in (list, tuple):
        assert len(got) == len(expected)
        for g, e in zip(got, expected, strict=True):
            assert_same(g, e)
    elif type(got) is dict:
        assert len(got) == len(expected)
        for (gk, gv), (ek, ev) in zip(got.items(), expected.items(), strict=True):
            assert_same(gk, ek)
            assert_same(gv, ev)
    else:
        assert got == expected


def as_read(value, kind):
    """The value as load_bytes gives it back: every list and tuple as `kind`, and the later
    dicts of a list of records in the key order of the first one, as records are written."""
    if type(value) in (list, tuple):
        items = [as_read(item, kind) for item in value]
        if len(items) >= 2 and all(type(item) is dict for item in items):
            keys = list(items[0])
            if all(type(k) is str for k in keys) and all(
                d.keys() == items[0].keys() for d in items
            ):
                items = [{k: d[k] for k in keys} for d in items]
        return kind(items)
    if type(value) is dict:
        return {k: as_read(v, kind) for k, v in value.items()}
    return value


integers = st.one_of(
    st.integers(min_value=-300, max_value=300),
    st.integers(min_value=-(2**64) - 2, max_value=2**64 + 2),
    st.integers(),
    st.integers(min_value=-(10**60), max_value=10**60),
)
floats = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(min_value=0, max_value=2**64 - 1).map(
        lambda b: struct.unpack(">d", b.to_bytes(8, "big"))[0]
    ),
)
short_text = st.sampled_from(["", "a", "id", "name", "é", "日本", "🙂", "x" * 300])
texts = st.one_of(short_text, st.text(), st.text(alphabet="ab", max_size=3))
scalars = st.one_of(st.none(), st.booleans(), integers, floats, texts, st.binary())
hashable_keys = st.one_of(st.none(), st.booleans(), integers, floats, texts, st.binary())


def containers(children):
    records = st.lists(texts, min_size=1, max_size=4, unique=True).flatmap(
        lambda keys: st.lists(
            st.fixed_dictionaries({k: children for k in keys}), min_size=2, max_size=4
        )
    )
    return st.one_of(
        st.lists(children, max_size=6),
        st.lists(children, max_size=6).map(tuple),
        st.dictionaries(texts, children, max_size=6),
        st.dictionaries(hashable_keys, children, max_size=6),
        st.lists(st.one_of(st.none(), st.booleans()), min_size=2, max_size=20),
        records,
    )


values = st.recursive(scalars, containers, max_leaves=40)


@settings(deadline=None)  # speed is for the benchmarks, not the tests
@given(values)
def test_values_read_back_with_their_exact_types(value):
    encoded = dump_bytes(value)
    assert_same(load_bytes(encoded), as_read(value, list))
    assert_same(load_bytes(encoded, use_tuples=True), as_read(value, tuple))
    assert_same(load_bytes(bytearray(encoded)), as_read(value, list))
    assert_same(load_bytes(memoryview(encoded)), as_read(value, list))


@settings(deadline=None)
@given(
    st.lists(st.sampled_from(["ab", "é", "", "long" * 80, "x"]), min_size=1, max_size=30),
    st.data(),
)
def test_repeated_strings_read_back_as_one_object(strings, data):
    value = data.draw(
        st.sampled_from([strings, {s: s for s in strings}, [{s: 1} for s in strings]])
    )
    decoded = load_bytes(dump_bytes(value))
    assert_same(decoded, value)
    first_seen = {}
    for s in _strings_in(decoded):
        assert first_seen.setdefault(s, s) is s


def _strings_in(value):
    if type(value) is str:
        yield value
    elif type(value) is list:
        for item in value:
            yield from _strings_in(item)
    elif type(value) is dict:
        for k, v in value.items():
            yield k
            yield from _strings_in(v)


def assert_every_cut_fails(encoded):
    for cut in range(len(encoded)):
        with pytest.raises(DeserializationError) as info:
            load_bytes(encoded[:cut])
        assert str(info.value) == "Unexpected end of input", cut


TRUNCATION_CASES = [
    0,
    224,
    225,
    300,
    -300,
    2**63,
    -(2**64),
    10**30,
    1.5,
    -0.0,
    b"",
    b"ab",
    bytes(300),
    "",
    "a",
    "é",
    "a" * 300,
    "é" * 200,
    [],
    [1, "a"],
    [[1]],
    ["ab", "ab"],
    {},
    {1: 2},
    {"a": "a"},
    {"": 0},
    {"é": 1},
    {"a" * 253: None},
    ["k", {"k": None}],
    {None: [1.0, b"x"]},
    [None, None],
    [True, False, True] * 5,
    [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}],
    [f"s{i}" for i in range(300)] + ["s299", "s3"],
    [[f"s{i}" for i in range(300)], {"s299": 1, "s0": 2}],
]


@pytest.mark.parametrize("value", TRUNCATION_CASES, ids=lambda v: repr(v)[:40])
def test_every_truncation_of_an_encoding_is_an_unexpected_end(value):
    assert_every_cut_fails(dump_bytes(value))


@settings(max_examples=50, deadline=None)
@given(st.recursive(scalars, containers, max_leaves=10))
def test_every_truncation_of_any_encoding_is_an_unexpected_end(value):
    assert_every_cut_fails(dump_bytes(value))


def _bench_files():
    files = sorted(BENCH_DATA.glob("*.json")) if BENCH_DATA.is_dir() else []
    if not files:
        return [
            pytest.param(
                None, marks=pytest.mark.skip(reason=f"no data in {BENCH_DATA}"), id="no bench data"
            )
        ]
    return [pytest.param(path, id=path.name) for path in files]


@pytest.mark.parametrize("path", _bench_files())
def test_bench_data_reads_back(path):
    value = json.loads(path.read_text(encoding="utf-8"))
    encoded = dump_bytes(value)
    assert_same(load_bytes(encoded), as_read(value, list))
    assert_same(load_bytes(bytearray(encoded), use_tuples=True), as_read(value, tuple))


BIG = bytes(20_000)
BIG_TEXT = "é" * 10_000


def _fails(call):
    def run():
        try:
            call()
        except (DeserializationError, SerializationError):
            return
        raise AssertionError("the call was expected to fail")

    return run


LEAK_CASES = [
    pytest.param(
        lambda: load_bytes(dump_bytes([BIG, BIG_TEXT, {"k": BIG}])), id="successful round trip"
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes([BIG, BIG_TEXT, "x" * 50])[:-1])), id="list cut short"
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes({"a": BIG, "b": BIG_TEXT, 1: "x" * 50})[:-1])),
        id="dict cut short",
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes({"a": BIG, "b": [BIG_TEXT, 2]})[:-1])),
        id="str-key dict cut short",
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes([BIG, BIG_TEXT])[:-1] + b"\x14\x07")), id="bad pointer"
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes({1: BIG, 2: 0})[:-2] + b"\x05\x1e")),
        id="unhashable key",
    ),
    pytest.param(
        _fails(lambda: load_bytes(dump_bytes([BIG, BIG_TEXT]) + b"\x00")), id="extra data"
    ),
    pytest.param(
        _fails(lambda: dump_bytes([BIG, BIG_TEXT, {"k": object()}])), id="unexpected type"
    ),
    pytest.param(_fails(lambda: dump_bytes({1: BIG, 2: BIG_TEXT, (3,): 0})), id="tuple key"),
    pytest.param(
        _fails(lambda: dump_bytes([BIG_TEXT + "x", {"k": BIG}, "\ud800"])), id="lone surrogate"
    ),
]


@pytest.mark.parametrize("call", LEAK_CASES)
def test_calls_release_everything_they_built(call):
    import tracemalloc

    for _ in range(3):
        call()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(100):
            call()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # One leaked buffer per call would be at least 2 MB here.
    assert grown < 200_000
