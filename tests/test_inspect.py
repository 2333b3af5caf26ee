"""The pure-Python walker behind `pytolve inspect` and `stats` reads exactly what load_bytes reads."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pytolve import CustomType, dump_bytes, load_bytes
from pytolve._inspect import CustomValue, FormatError, pointer_savings, walk

HEADER = bytes.fromhex("3c 6f 3e")


def same(a, b):
    # repr tells list from tuple, bool from int, -0.0 from 0.0, and shows dict order.
    return repr(a) == repr(b)


VALUES = [
    pytest.param([{"id": 1, "name": "a"}, {"id": 2, "name": "b"}], id="structured list"),
    pytest.param(
        {"a": "a", "": 0, "é": [1.5, -0.0, 2**64, -(2**70), 10**30, 225, -1]}, id="keys and numbers"
    ),
    pytest.param([None] * 300 + [True, False] * 9, id="packed lists"),
    pytest.param({1: 2, None: "k", "k": 3, b"z": [], 2.5: {}, False: b""}, id="dict of mixed keys"),
    pytest.param(["k", {"k": None}, [{"k": 1}, {"k": "k"}]], id="keys pointing at values"),
    pytest.param([[{"a": {"b": 1}}, {"a": {"b": 2}}], [{}, {}]], id="nested structured lists"),
    pytest.param([str(i) for i in range(66_000)] + ["0", "300", "65999"], id="pointers of 1, 2 and 3 bytes"),
    pytest.param({"x" * 300: "y" * 70_000}, id="long key and long value"),
]


@pytest.mark.parametrize("value", VALUES)
def test_walker_reads_what_dump_bytes_wrote(value):
    data = dump_bytes(value)
    result = walk(data)
    assert same(result.value, load_bytes(data))
    assert result.end == len(data)
    # Every byte after the header belongs to exactly one entry.
    assert sum(node.size for node in result.nodes) == len(data) - 3


@pytest.mark.parametrize(
    "body",
    [
        pytest.param("0e 09 02 3f f0 00 00 00 00 00 00 40 00 00 00 00 00 00 00", id="packed floats"),
        pytest.param("0d 03 0e 0a 02 03 fe 41 42 00 14 01 14 00", id="packed strs enter the table"),
        pytest.param("0e 0b 02 01 61 00", id="packed bytes"),
        pytest.param("0e 0c 03 bf", id="packed bools ignore the padding bits"),
        pytest.param("0d 04 19 ff 0c 1d", id="tags read as small integers"),
        pytest.param("0d 03 07 05 08 00 07 ff 00 ff", id="integers in forms the writer avoids"),
        pytest.param("0d 02 12 01 61 11 00", id="pointer with a Varint255 index"),
        pytest.param("10 02 00 1e 01 fe 1f", id="empty keys with and without the ASCII marker"),
        pytest.param("13 03 00", id="structured list of empty dicts"),
    ],
)
def test_walker_reads_forms_only_other_writers_produce(body):
    data = HEADER + bytes.fromhex(body)
    assert same(walk(data).value, load_bytes(data))


@pytest.mark.parametrize(
    "body",
    [
        pytest.param("", id="nothing after the header"),
        pytest.param("0d 02 1f", id="list cut short"),
        pytest.param("0d ff 01 ff", id="count larger than the input"),
        pytest.param("14 03", id="pointer past the table"),
        pytest.param("10 01 fe 00 1e", id="key pointer past the table"),
        pytest.param("0e 07 00", id="unknown packed kind"),
        pytest.param("0e 07", id="unknown packed kind cut before its count"),
        pytest.param("0e 09 02 00", id="packed floats cut short"),
        pytest.param("0f 01 05 1f", id="unhashable key"),
        pytest.param("13 00 00", id="structured list of no dicts"),
        pytest.param("0a 01 ff", id="invalid UTF-8"),
        pytest.param("12 01 80", id="non-ASCII byte in an ASCII str"),
        pytest.param("07 ff 01", id="integer without its terminator"),
        pytest.param("18 12 01 70 1e", id="unknown custom type"),
    ],
)
def test_walker_refuses_what_load_bytes_refuses_with_the_same_words(body):
    data = HEADER + bytes.fromhex(body)
    with pytest.raises(Exception) as native:
        load_bytes(data)
    if "custom type" in str(native.value):
        # The walker has no reader callables: it shows the identifier and the payload.
        assert walk(data).value == CustomValue("p", 0)
        return
    with pytest.raises(FormatError) as mine:
        walk(data)
    assert mine.value.message == str(native.value)


def test_a_failed_walk_keeps_what_it_read_before_the_fault():
    data = HEADER + bytes.fromhex("0d 03 12 02 61 62 14 00 14 07")
    with pytest.raises(FormatError) as error:
        walk(data)
    assert error.value.offset == 11
    assert [node.name for node in error.value.partial.nodes] == ["list", "ascii str", "pointer1", "pointer1"]


def test_walker_records_offsets_table_indexes_and_pointer_targets():
    data = dump_bytes(["ab", {"ab": "cd"}, "cd"])
    # 0d 03 | 12 02 61 62 | 10 01 fe 00 | 12 02 63 64 | 14 01
    rows = [(n.offset, n.name, n.size, n.entered, n.pointer, n.string) for n in walk(data).nodes]
    assert rows == [
        (3, "list", 2, None, None, None),
        (5, "ascii str", 4, 0, None, "ab"),
        (9, "str-key dict", 2, None, None, None),
        (11, "key pointer", 2, None, 0, "ab"),
        (13, "ascii str", 4, 1, None, "cd"),
        (17, "pointer1", 2, None, 1, "cd"),
    ]
    assert pointer_savings(walk(data)) == [(0, 1, 2), (1, 1, 2)]


def test_custom_values_show_identifier_and_payload():
    class Point:
        pass

    data = dump_bytes([Point(), Point()], custom_types={Point: CustomType("point", lambda p: (1, 2))})
    assert walk(data).value == [CustomValue("point", [1, 2]), CustomValue("point", [1, 2])]


def test_huge_integers_are_read_and_shown_without_converting_to_decimal():
    value = 7**20_000
    result = walk(dump_bytes(value))
    assert result.value == value
    assert result.nodes[0].detail == f"<{value.bit_length()} bits>"


json_like = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text() | st.binary(),
    lambda inner: (
        st.lists(inner, max_size=6)
        | st.dictionaries(st.text(max_size=4), inner, max_size=6)
        | st.lists(st.dictionaries(st.sampled_from("abc"), inner, max_size=3), min_size=2, max_size=4)
    ),
    max_leaves=40,
)


@settings(max_examples=300, deadline=None)
@given(json_like)
def test_walker_agrees_with_load_bytes_on_generated_values(value):
    data = dump_bytes(value)
    result = walk(data)
    assert same(result.value, load_bytes(data))
    assert sum(node.size for node in result.nodes) == len(data) - 3
