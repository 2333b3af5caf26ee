"""What dump_bytes writes, byte for byte."""

import collections
import datetime
import enum
import math
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pytolve import CustomType, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")


def body(value, **options):
    encoded = dump_bytes(value, **options)
    assert encoded[:3] == HEADER
    return encoded[3:]


def reference_varint255(n):
    """The escaped base-255 form, straight from its definition: 255 + sum(d[i] * 255**i)."""
    if n <= 254:
        return bytes([n])
    digits, m = [], n - 255
    while m:
        m, d = divmod(m, 255)
        digits.append(d)
    return bytes([0xFF, *digits, 0xFF])


def reference_int(n):
    if 0 <= n <= 224:
        return bytes([n + 30])
    return (b"\x07" if n > 0 else b"\x08") + reference_varint255(abs(n))


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        pytest.param(0, "1e", id="zero is the first small integer"),
        pytest.param(1, "1f", id="one is a small integer"),
        pytest.param(224, "fe", id="224 is the last small integer"),
        pytest.param(225, "07 e1", id="225 is the first tagged integer"),
        pytest.param(254, "07 fe", id="254 is the last one-byte magnitude"),
        pytest.param(255, "07 ff ff", id="255 is the long form without digits"),
        pytest.param(256, "07 ff 01 ff", id="256 has one digit"),
        pytest.param(300, "07 ff 2d ff", id="300"),
        pytest.param(510, "07 ff 00 01 ff", id="510 keeps an inner zero digit"),
        pytest.param(1000, "07 ff eb 02 ff", id="1000"),
        pytest.param(-1, "08 01", id="minus one"),
        pytest.param(-254, "08 fe", id="minus 254"),
        pytest.param(-255, "08 ff ff", id="minus 255"),
        pytest.param(-300, "08 ff 2d ff", id="minus 300"),
        pytest.param(2**63 - 1, "07 ff 7f 82 8d 9b a2 9b 8d 83 ff", id="largest signed 64-bit"),
        pytest.param(-(2**63), "08 ff 80 82 8d 9b a2 9b 8d 83 ff", id="smallest signed 64-bit"),
        pytest.param(2**63, "07 ff 80 82 8d 9b a2 9b 8d 83 ff", id="2^63 just past 64-bit"),
        pytest.param(-(2**63) - 1, "08 ff 81 82 8d 9b a2 9b 8d 83 ff", id="just below -2^63"),
        pytest.param(
            2**64 - 1, "07 ff 00 07 1c 38 46 38 1c 08 01 ff", id="largest unsigned 64-bit"
        ),
        pytest.param(2**64, "07 ff 01 07 1c 38 46 38 1c 08 01 ff", id="2^64"),
        pytest.param(-(2**64), "08 ff 01 07 1c 38 46 38 1c 08 01 ff", id="minus 2^64"),
        pytest.param(
            10**30, "07 ff 19 ea 4d 64 80 a9 5c 50 6a 89 52 3a 0d ff", id="10^30 far past 64 bits"
        ),
    ],
)
def test_integers(value, expected):
    assert body(value) == bytes.fromhex(expected)


@settings(deadline=None)  # speed is for the benchmarks, not the tests
@given(
    st.one_of(
        st.integers(),
        st.integers(min_value=2**60, max_value=2**70),
        st.integers(min_value=-(2**70), max_value=-(2**60)),
        st.integers(min_value=-(10**400), max_value=10**400),
    )
)
def test_any_integer_matches_the_digit_definition(value):
    assert body(value) == reference_int(value)


@pytest.mark.parametrize("power", [64, 96, 128, 1000])
@pytest.mark.parametrize("delta", [-256, -255, -254, -1, 0, 1, 254, 255])
def test_integers_near_powers_of_two_match_the_digit_definition(power, delta):
    for value in (2**power + delta, -(2**power) - delta):
        assert body(value) == reference_int(value)


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        pytest.param(True, "02", id="True is its own tag"),
        pytest.param(False, "03", id="False is its own tag"),
        pytest.param(None, "04", id="None"),
        pytest.param(1.0, "09 3f f0 00 00 00 00 00 00", id="float one"),
        pytest.param(1.5, "09 3f f8 00 00 00 00 00 00", id="float one and a half"),
        pytest.param(-0.0, "09 80 00 00 00 00 00 00 00", id="negative zero keeps its sign"),
        pytest.param(math.inf, "09 7f f0 00 00 00 00 00 00", id="infinity"),
        pytest.param(-math.inf, "09 ff f0 00 00 00 00 00 00", id="negative infinity"),
        pytest.param(b"", "01", id="empty bytes"),
        pytest.param(b"ab", "0b 02 61 62", id="bytes with a length"),
        pytest.param([], "05", id="empty list"),
        pytest.param((), "05", id="empty tuple"),
        pytest.param([1, 2], "0d 02 1f 20", id="list"),
        pytest.param((1, 2), "0d 02 1f 20", id="tuple written like a list"),
        pytest.param([[1]], "0d 01 0d 01 1f", id="nested list"),
        pytest.param({}, "06", id="empty dict"),
        pytest.param({1: 2}, "0f 01 1f 20", id="dict with an int key"),
        pytest.param({None: 1}, "0f 01 04 1f", id="dict with a None key"),
        pytest.param({"a": 1, 2: 3}, "0f 02 12 01 61 1f 20 21", id="mixed keys use the value form"),
        pytest.param(
            {True: b"", 1.5: 0},
            "0f 02 02 01 09 3f f8 00 00 00 00 00 00 1e",
            id="bool and float keys",
        ),
    ],
)
def test_core_values(value, expected):
    assert body(value) == bytes.fromhex(expected)


def test_bytes_of_300_take_a_long_length():
    payload = bytes(range(256)) + bytes(44)
    assert body(payload) == bytes.fromhex("0b ff 2d ff") + payload


@pytest.mark.parametrize("size", [0, 1, 4, 5, 6, 12, 13, 100, 101, 254, 255, 256, 1000, 70_000])
def test_output_of_any_size_is_exact(size):
    payload = bytes(range(256)) * (size // 256) + bytes(range(size % 256))
    assert body(payload) == (b"\x0b" + reference_varint255(size) + payload if size else b"\x01")
    items = [payload] * 3
    assert body(items) == b"\x0d\x03" + body(payload) * 3


def test_nan_keeps_its_exact_bit_pattern():
    for bits in (0x7FF8000000000000, 0x7FF0000000000001, 0xFFF8DEADBEEF0001):
        (nan,) = struct.unpack(">d", bits.to_bytes(8, "big"))
        assert body(nan) == b"\x09" + bits.to_bytes(8, "big")


def test_every_result_starts_with_the_header():
    assert dump_bytes(0) == bytes.fromhex("3c 6f 3e 1e")
    assert dump_bytes([1, "a"]) == bytes.fromhex("3c 6f 3e 0d 02 1f 12 01 61")


def test_records_write_their_keys_once_and_read_back_sharing_them():
    value = [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]
    encoded = dump_bytes(value)
    assert encoded == bytes.fromhex(
        "3c 6f 3e 13 02 02 12 02 69 64 1f 12 04 6e 61 6d 65 12 01 61 20 12 01 62"
    )
    first, second = load_bytes(encoded)
    assert [first, second] == value
    assert all(a is b for a, b in zip(first, second, strict=True))


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        pytest.param("a", "12 01 61", id="ascii str"),
        pytest.param("é", "0a 02 c3 a9", id="non-ascii str as utf-8"),
        pytest.param("", "00", id="empty str"),
        pytest.param("a" * 254, "12 fe" + "61" * 254, id="ascii str of 254 has a one-byte length"),
        pytest.param("a" * 255, "12 ff ff" + "61" * 255, id="ascii str of 255 has a long length"),
        pytest.param("é" * 150, "0a ff 2d ff" + "c3a9" * 150, id="utf-8 length counts bytes"),
        pytest.param(["ab", "ab"], "0d 02 12 02 61 62 14 00", id="repeated str is a pointer"),
        pytest.param(["", "x", "x"], "0d 03 00 12 01 78 14 00", id="empty str takes no index"),
        pytest.param(["é", "é"], "0d 02 0a 02 c3 a9 14 00", id="repeated non-ascii str"),
        pytest.param({"a": "a"}, "10 01 02 fe 61 14 00", id="value points to its key"),
        pytest.param({"": 0}, "10 01 01 fe 1e", id="empty key is written in full"),
        pytest.param({"é": 1}, "10 01 02 c3 a9 1f", id="non-ascii key has no marker"),
        pytest.param(["k", {"k": None}], "0d 02 12 01 6b 10 01 fe 00 04", id="key repeats a str"),
        pytest.param(
            {"": 0, "x": ""}, "10 02 01 fe 1e 02 fe 78 00", id="empty value after empty key"
        ),
        pytest.param({1: 0, "k": 1}, "0f 02 1f 1e 12 01 6b 1f", id="str key of a mixed dict"),
        pytest.param(
            [{1: 0, "k": 1}, {"k": 2}],
            "0d 02 0f 02 1f 1e 12 01 6b 1f 10 01 fe 00 20",
            id="keys and values share one numbering",
        ),
    ],
)
def test_strings_and_pointers(value, expected):
    assert body(value) == bytes.fromhex(expected)


def test_equal_strings_that_are_different_objects_share_an_index():
    first = "".join(["sh", "ared"])
    second = "".join(["shar", "ed"])
    assert first is not second
    assert body([first, second]) == bytes.fromhex("0d 02 12 06 73 68 61 72 65 64 14 00")


@pytest.mark.parametrize(
    ("index", "expected"),
    [
        pytest.param(0, "14 00", id="index 0 takes one byte"),
        pytest.param(255, "14 ff", id="index 255 takes one byte"),
        pytest.param(256, "15 01 00", id="index 256 takes two bytes"),
        pytest.param(65535, "15 ff ff", id="index 65535 takes two bytes"),
        pytest.param(65536, "16 01 00 00", id="index 65536 takes three bytes"),
    ],
)
def test_pointer_width_grows_with_the_index(index, expected):
    strings = [f"s{i}" for i in range(index + 1)]
    items = b"".join(body(s) for s in strings)
    assert body([*strings, strings[index]]) == (
        b"\x0d" + reference_varint255(index + 2) + items + bytes.fromhex(expected)
    )


@pytest.mark.parametrize(
    ("index", "expected"),
    [
        pytest.param(0, "fe 00", id="key pointer to index 0"),
        pytest.param(254, "fe fe", id="key pointer to index 254 is still short"),
        pytest.param(255, "fe ff ff", id="key pointer to index 255 is long"),
        pytest.param(300, "fe ff 2d ff", id="key pointer to index 300"),
    ],
)
def test_key_pointer_uses_base_255(index, expected):
    strings = [f"s{i}" for i in range(index + 1)]
    assert dump_bytes([strings, {strings[index]: None}]).endswith(
        bytes.fromhex("10 01") + bytes.fromhex(expected) + b"\x04"
    )


@pytest.mark.parametrize(
    ("key", "length"),
    [
        pytest.param("a" * 252, "fd", id="ascii key of 252 counts its marker in 253"),
        pytest.param("a" * 253, "ff ff", id="ascii key of 253 has the long length 254"),
        pytest.param("é" * 126 + "a", "fd", id="utf-8 key of 253 bytes"),
        pytest.param("é" * 127, "ff ff", id="utf-8 key of 254 bytes"),
        pytest.param("é" * 127 + "a", "ff 01 ff", id="utf-8 key of 255 bytes"),
        pytest.param("é" * 150, "ff 2e ff", id="utf-8 key of 300 bytes"),
        pytest.param("é" * 254, "ff 00 01 ff", id="utf-8 key of 508 bytes"),
        pytest.param("é" * 500, "ff ee 02 ff", id="utf-8 key of 1000 bytes"),
    ],
)
def test_key_length_uses_base_254(key, length):
    marker = b"\xfe" if key.isascii() else b""
    expected = bytes.fromhex("10 01") + bytes.fromhex(length) + marker + key.encode() + b"\x1e"
    assert body({key: 0}) == expected


class MyInt(int):
    pass


class MyStr(str):
    pass


class MyFloat(float):
    pass


class MyBytes(bytes):
    pass


class MyList(list):
    pass


class MyDict(dict):
    pass


class Colour(enum.IntEnum):
    RED = 1


Point = collections.namedtuple("Point", "x y")


class Meta(type):
    pass


class WithMeta(metaclass=Meta):
    pass


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(MyInt(1), id="int subclass"),
        pytest.param(Colour.RED, id="IntEnum member"),
        pytest.param(MyStr("a"), id="str subclass"),
        pytest.param(MyFloat(1.0), id="float subclass"),
        pytest.param(MyBytes(b"a"), id="bytes subclass"),
        pytest.param(MyList(), id="list subclass"),
        pytest.param(Point(1, 2), id="named tuple"),
        pytest.param(MyDict(), id="dict subclass"),
        pytest.param(collections.OrderedDict(), id="ordered dict"),
        pytest.param(bytearray(b"a"), id="bytearray"),
        pytest.param({1}, id="set"),
        pytest.param(frozenset(), id="frozenset"),
        pytest.param(1j, id="complex"),
        pytest.param(datetime.date(2020, 1, 1), id="date"),
        pytest.param(datetime.time(1, 2), id="time"),
        pytest.param(object(), id="plain object"),
        pytest.param(int, id="a class, described by its metaclass"),
        pytest.param(WithMeta, id="a class with its own metaclass"),
    ],
)
def test_other_types_are_refused_with_their_type(value):
    expected = f"Unexpected type: {type(value)!r}"
    with pytest.raises(SerializationError) as info:
        dump_bytes(value)
    assert str(info.value) == expected
    with pytest.raises(SerializationError) as info:
        dump_bytes([1, {"k": value}])
    assert str(info.value) == expected


def test_unexpected_type_names_the_class_with_its_module():
    with pytest.raises(
        SerializationError, match=r"^Unexpected type: <class 'test_encode\.MyStr'>$"
    ):
        dump_bytes(MyStr())


def test_date_is_refused_whatever_serialize_dates_is():
    with pytest.raises(SerializationError, match=r"^Unexpected type: <class 'datetime\.date'>$"):
        dump_bytes(datetime.date(2020, 1, 1), serialize_dates=True)


def test_datetime_without_serialize_dates_names_the_flag():
    with pytest.raises(SerializationError) as info:
        dump_bytes({"when": datetime.datetime(2020, 1, 1)})
    assert str(info.value) == "Unexpected type: datetime, with flag serialize_dates disabled"


@pytest.mark.parametrize(
    ("value", "message"),
    [
        pytest.param({(1, 2): 3}, "Invalid type for dict key: tuple", id="tuple key"),
        pytest.param({1: 0, (): 3}, "Invalid type for dict key: tuple", id="empty tuple key later"),
        pytest.param({frozenset(): 1}, "Unexpected type: <class 'frozenset'>", id="frozenset key"),
        pytest.param({Point(1, 2): 1}, f"Unexpected type: {Point!r}", id="named tuple key"),
        pytest.param({MyStr("a"): 1}, f"Unexpected type: {MyStr!r}", id="str subclass key"),
    ],
)
def test_unsupported_dict_keys(value, message):
    with pytest.raises(SerializationError) as info:
        dump_bytes(value)
    assert str(info.value) == message


def test_registering_a_core_type_changes_nothing():
    custom = {int: CustomType(7, str), str: CustomType(8, str), list: CustomType(9, str)}
    value = [1, "a", [2**70], {"k": -3}]
    assert dump_bytes(value, custom_types=custom) == dump_bytes(value)


def test_list_that_shrinks_while_written_fails():
    class Shrinker:
        pass

    value = [1, Shrinker(), 2, 3]

    def convert(_):
        value.clear()
        return 0

    with pytest.raises(SerializationError, match="changed"):
        dump_bytes(value, custom_types={Shrinker: CustomType(1, convert)})


def test_dict_that_grows_while_written_fails():
    class Grower:
        pass

    value = {"a": Grower(), "b": 1}

    def convert(_):
        value.update({f"new{i}": i for i in range(100)})
        return 0

    with pytest.raises(SerializationError, match="changed"):
        dump_bytes(value, custom_types={Grower: CustomType(1, convert)})


def test_dict_that_loses_its_entries_while_written_fails():
    class Remover:
        pass

    value = {1: Remover(), 2: 1, 3: 2}

    def convert(_):
        value.clear()
        return 0

    with pytest.raises(SerializationError, match="changed"):
        dump_bytes(value, custom_types={Remover: CustomType(1, convert)})
