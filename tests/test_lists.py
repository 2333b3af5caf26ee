"""Consistent typed lists (tag 14): the packed None and bool forms on writing, all five
element kinds on reading, and the lists that stay generic."""

import struct

import pytest
from hypothesis import given
from hypothesis import strategies as st

from pytolve import DeserializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")


def body(value, **options):
    encoded = dump_bytes(value, **options)
    assert encoded[:3] == HEADER
    return encoded[3:]


def load(hex_body, **options):
    return load_bytes(HEADER + bytes.fromhex(hex_body), **options)


def floats_hex(*values):
    return struct.pack(f">{len(values)}d", *values).hex()


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ([None, None], "0e 04 02"),
        ((None, None), "0e 04 02"),
        ([None] * 255, "0e 04 ff ff"),
        ([None] * 256, "0e 04 ff 01 ff"),
        ([True, False, True], "0e 0c 03 a0"),
        ((True, False), "0e 0c 02 80"),
        ([True] * 8, "0e 0c 08 ff"),
        ([True] * 8 + [False], "0e 0c 09 ff 00"),
        ([False, True] * 5, "0e 0c 0a 55 40"),
        ([False] * 16 + [True], "0e 0c 11 00 00 80"),
    ],
    ids=[
        "two None pack into kind and count",
        "a tuple of None packs like a list",
        "255 None take the long count form",
        "256 None take a one-digit long count",
        "three bools fill the high bits",
        "a tuple of bools packs like a list",
        "eight bools fill exactly one byte",
        "a ninth bool starts a second byte",
        "alternating bools keep their order",
        "a bool after two full bytes lands in a third",
    ],
)
def test_none_and_bool_lists_are_packed(value, expected):
    assert body(value) == bytes.fromhex(expected)
    assert load_bytes(dump_bytes(value)) == list(value)
    assert load_bytes(dump_bytes(value), use_tuples=True) == tuple(value)


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ([], "05"),
        ((), "05"),
        ([None], "0d 01 04"),
        ((True,), "0d 01 02"),
        ([True, 1], "0d 02 02 1f"),
        ([None, False], "0d 02 04 03"),
        ([None, None, 0], "0d 03 04 04 1e"),
        ([1, 1], "0d 02 1f 1f"),
        ([1.0, 2.0], "0d 02 09 3ff0000000000000 09 4000000000000000"),
        (["a", "b"], "0d 02 12 01 61 12 01 62"),
        ([b"x", b"y"], "0d 02 0b 01 78 0b 01 79"),
        ([[None, None], [None, None]], "0d 02 0e 04 02 0e 04 02"),
    ],
    ids=[
        "an empty list is one byte",
        "an empty tuple is one byte",
        "a single None is a generic list",
        "a single bool is a generic list",
        "a bool next to an int breaks the run",
        "None next to a bool breaks the run",
        "a trailing int breaks a run of None",
        "ints are never packed",
        "floats are written as a generic list",
        "strings are written as a generic list",
        "bytes are written as a generic list",
        "packed lists nest inside a generic list",
    ],
)
def test_other_lists_stay_generic(value, expected):
    assert body(value) == bytes.fromhex(expected)


@given(st.lists(st.booleans(), min_size=2, max_size=300))
def test_bool_lists_pack_one_bit_per_item(items):
    packed = bytearray((len(items) + 7) // 8)
    for i, item in enumerate(items):
        packed[i // 8] |= item << (7 - i % 8)
    encoded = body(items)
    assert encoded[:2] == bytes.fromhex("0e 0c")
    assert encoded.endswith(bytes(packed))
    assert load_bytes(dump_bytes(items)) == items


@pytest.mark.parametrize(
    ("hex_body", "expected"),
    [
        ("0e 04 03", [None, None, None]),
        ("0e 09 02" + floats_hex(1.0, -2.5), [1.0, -2.5]),
        ("0e 0a 02 03 fe 41 42 00", ["AB", ""]),
        ("0e 0a 02 02 c3 a9 01 fe", ["é", ""]),
        ("0e 0a 01 fe" + "78" * 254, ["x" * 254]),
        ("0e 0b 02 02 61 62 00", [b"ab", b""]),
        ("0e 0c 03 bf", [True, False, True]),
        ("0e 0c 0a 55 7f", [False, True] * 5),
    ],
    ids=[
        "kind 4 reads None without a payload",
        "kind 9 reads big-endian doubles",
        "kind 10 reads an ASCII-marked element and an empty one",
        "kind 10 reads UTF-8 and a marker-only empty string",
        "kind 10 takes 254 as a plain one-byte length",
        "kind 11 reads length-prefixed bytes",
        "kind 12 ignores the bits after the last element",
        "kind 12 reads across a byte boundary",
    ],
)
def test_every_kind_reads(hex_body, expected):
    assert load(hex_body) == expected
    assert load(hex_body, use_tuples=True) == tuple(expected)


@pytest.mark.parametrize("kind", ["04", "09", "0a", "0b", "0c"])
def test_a_count_of_zero_consumes_no_payload(kind):
    assert load(f"0d 02 0e {kind} 00 1f") == [[], 1]
    assert load(f"0d 02 0e {kind} 00 1f", use_tuples=True) == ((), 1)


HUGE_COUNT = "ff fe fe fe fe fe fe fe fe ff"  # 255**8 + 254


@pytest.mark.parametrize(
    "hex_body",
    [
        "0e",
        "0e 04",
        "0e 0c ff 01",
        "0e 07 ff",
        "0e 09 02" + floats_hex(1.0, 2.0)[:-2],
        "0e 09 " + HUGE_COUNT,
        "0e 0a 05 01 61 01 62",
        "0e 0a 03 01 61 01 62",
        "0e 0a 01 05 61",
        "0e 0a " + HUGE_COUNT + " 00",
        "0e 0b 02 01 61",
        "0e 0b " + HUGE_COUNT + " 00",
        "0e 0c 09 ff",
        "0e 0c 11 ff ff",
        "0e 0c " + HUGE_COUNT + " ff",
    ],
    ids=[
        "the kind is missing",
        "the count is missing",
        "the count's long form has no terminator",
        "a truncated count wins over an unknown kind",
        "two floats with one byte short",
        "a float count beyond the bytes left",
        "a str count beyond the bytes left",
        "a str count that fits but the last element is missing",
        "a str element longer than the input",
        "a huge str count is refused before allocating",
        "a bytes count that fits but the last element is missing",
        "a huge bytes count is refused before allocating",
        "nine bools with one byte",
        "seventeen bools with two bytes",
        "a huge bool count is refused before allocating",
    ],
)
def test_truncated_lists_fail_with_end_of_input(hex_body):
    with pytest.raises(DeserializationError, match="^Unexpected end of input$"):
        load(hex_body)


def test_a_huge_none_count_has_no_payload_bound():
    # No bytes back the count, so only the allocation can refuse it.
    with pytest.raises(MemoryError):
        load("0e 04 " + HUGE_COUNT)


@pytest.mark.parametrize(
    "hex_body",
    ["0e 07 00", "0e 00 00", "0e 0d 01", "0e ff 00", "0e 07 " + HUGE_COUNT],
    ids=[
        "kind 7",
        "kind 0",
        "the generic list tag as a kind",
        "kind 255",
        "an unknown kind is judged before the count is bounded",
    ],
)
def test_unknown_kinds_are_a_type_error(hex_body):
    with pytest.raises(TypeError, match="^Unexpected consistent list type$") as caught:
        load(hex_body)
    assert not isinstance(caught.value, DeserializationError)


@pytest.mark.parametrize(
    "hex_body",
    [
        "0e 0a 01 02 fe 80",
        "0e 0a 02 01 61 04 fe 41 42 ff",
        "0e 0a 01 02 c3 28",
        "0e 0a 01 01 80",
        "0e 0a 01 03 ed a0 80",
    ],
    ids=[
        "an ASCII-marked element holding 0x80",
        "a later ASCII-marked element holding 0xff",
        "a broken two-byte UTF-8 sequence",
        "a lone continuation byte",
        "an encoded surrogate",
    ],
)
def test_bad_text_in_str_elements_is_corrupted_data(hex_body):
    with pytest.raises(DeserializationError, match="^Corrupted data$"):
        load(hex_body)


@pytest.mark.parametrize(
    ("hex_body", "expected"),
    [
        ("0d 02 0e 0a 02 02 61 62 02 61 62 14 01", [["ab", "ab"], "ab"]),
        ("0d 02 0e 0a 02 00 01 62 14 01", [["", "b"], "b"]),
        ("0d 02 0e 0a 02 01 fe 01 62 14 00", [["", "b"], ""]),
        ("0d 03 12 01 78 0e 0a 01 01 79 14 01", ["x", ["y"], "y"]),
        ("0d 02 0e 0a 01 02 fe 6b 10 01 fe 00 04", [["k"], {"k": None}]),
    ],
    ids=[
        "a repeated text takes a second index",
        "the empty element takes an index",
        "a marker-only empty element takes an index",
        "elements continue the numbering of earlier strings",
        "a dict key may point at an element",
    ],
)
def test_str_elements_enter_the_pointer_holder_in_order(hex_body, expected):
    assert load(hex_body) == expected


@pytest.mark.parametrize("index", [0, 1])
def test_a_pointer_yields_the_very_element_it_indexes(index):
    decoded = load(f"0d 02 0e 0a 02 02 61 62 03 fe 61 62 14 {index:02x}")
    assert decoded[0][0] is not decoded[0][1]
    assert decoded[1] is decoded[0][index]


@pytest.mark.parametrize(
    "hex_body",
    ["0d 02 0e 0a 01 01 61 14 01", "0d 02 0e 0a 00 14 00", "0d 02 0e 0b 01 01 61 14 00"],
    ids=[
        "one element gives one index only",
        "an empty str list adds no index",
        "bytes elements add no index",
    ],
)
def test_pointers_past_the_elements_are_corrupted_data(hex_body):
    with pytest.raises(DeserializationError, match="^Corrupted data$"):
        load(hex_body)
