"""What load_bytes reads, and how it refuses what it cannot read."""

import array
import math
import mmap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from pytolve import DeserializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
END = "Unexpected end of input"
CORRUPTED = "Corrupted data"

# Varint255 forms of values past 64 bits: read modulo 2^64 they would become 0 and 1.
VARINT_2_64 = "ff 01 07 1c 38 46 38 1c 08 01 ff"
VARINT_2_64_PLUS_1 = "ff 02 07 1c 38 46 38 1c 08 01 ff"
# Varint254 of 2^64 + 1, the length form of a KeyString.
VARINT254_2_64_PLUS_1 = "ff 03 08 12 15 6f c6 71 10 01 ff"


def load(hex_body, **options):
    return load_bytes(HEADER + bytes.fromhex(hex_body), **options)


def assert_same(got, expected):
    # repr tells list from tuple, bool from int and -0.0 from 0.0, and shows dict order.
    assert repr(got) == repr(expected)


SMALL_INT_TAGS = [t for t in range(256) if not (0 <= t <= 11 or 13 <= t <= 24)]


@pytest.mark.parametrize("tag", SMALL_INT_TAGS, ids=lambda t: f"tag {t:#04x}")
def test_every_other_tag_byte_is_a_small_integer(tag):
    assert_same(load_bytes(HEADER + bytes([tag])), (tag - 30) % 256)


@pytest.mark.parametrize(
    ("hex_body", "expected"),
    [
        pytest.param("1e", 0, id="0x1e is 0"),
        pytest.param("fe", 224, id="0xfe is 224"),
        pytest.param("ff", 225, id="0xff is 225"),
        pytest.param("19", 251, id="0x19 is 251"),
        pytest.param("1d", 255, id="0x1d is 255"),
        pytest.param("0c", 238, id="the bool kind read as a value is 238"),
        pytest.param("07 05", 5, id="tagged integer with a small magnitude"),
        pytest.param("08 00", 0, id="negative zero magnitude is zero"),
        pytest.param("07 ff ff", 255, id="long form without digits"),
        pytest.param("07 ff 00 ff", 255, id="long form with a trailing zero digit"),
        pytest.param("08 ff 2d ff", -300, id="minus 300"),
        pytest.param("07 ff 7f 82 8d 9b a2 9b 8d 83 ff", 2**63 - 1, id="largest signed 64-bit"),
        pytest.param("07 ff 80 82 8d 9b a2 9b 8d 83 ff", 2**63, id="2^63 from eight digits"),
        pytest.param("08 ff 80 82 8d 9b a2 9b 8d 83 ff", -(2**63), id="minus 2^63"),
        pytest.param("07 " + VARINT_2_64, 2**64, id="2^64 from nine digits"),
        pytest.param("08 " + VARINT_2_64_PLUS_1, -(2**64) - 1, id="minus 2^64 - 1"),
        pytest.param("07 ff 19 ea 4d 64 80 a9 5c 50 6a 89 52 3a 0d ff", 10**30, id="10^30"),
        pytest.param("07 ff 2d" + " 00" * 20 + " ff", 300, id="many trailing zero digits"),
        pytest.param("07 ff" + " fe" * 7 + " ff", 255**7 + 254, id="seven largest digits"),
        pytest.param("07 ff" + " fe" * 8 + " ff", 255**8 + 254, id="eight largest digits"),
        pytest.param("08 ff" + " fe" * 40 + " ff", -(255**40) - 254, id="forty largest digits"),
        pytest.param(
            "07 ff" + " 00" * 30 + " 01 ff", 255**30 + 255, id="one high digit after zeros"
        ),
        pytest.param("02", True, id="True"),
        pytest.param("03", False, id="False"),
        pytest.param("04", None, id="None"),
        pytest.param("09 3f f0 00 00 00 00 00 00", 1.0, id="float one"),
        pytest.param("09 80 00 00 00 00 00 00 00", -0.0, id="negative zero float"),
        pytest.param("09 ff f0 00 00 00 00 00 00", -math.inf, id="negative infinity"),
        pytest.param("0b 02 61 62", b"ab", id="bytes"),
        pytest.param(
            "0b ff 00 00 00 00 00 00 00 00 00 00 00 00 ff" + " 00" * 255,
            bytes(255),
            id="bytes length with trailing zero digits past 64 bits",
        ),
        pytest.param("05", [], id="empty list"),
        pytest.param("0d 00", [], id="list of count zero"),
        pytest.param("0d 01 0d 01 1f", [[1]], id="nested list"),
        pytest.param("06", {}, id="empty dict"),
        pytest.param("0f 00", {}, id="generic dict of count zero"),
        pytest.param("10 00", {}, id="str-key dict of count zero"),
        pytest.param("0f 02 1f 20 1f 21", {1: 3}, id="repeated key keeps its last item"),
        pytest.param("0f 02 12 01 61 1f 20 21", {"a": 1, 2: 3}, id="generic dict with a str key"),
        pytest.param("12 01 61", "a", id="ascii str"),
        pytest.param("0a 02 c3 a9", "é", id="utf-8 str"),
        pytest.param("0a 01 61", "a", id="utf-8 tag holding ascii"),
        pytest.param("00", "", id="empty str"),
        pytest.param("10 01 00 1e", {"": 0}, id="key of length zero"),
        pytest.param("10 01 01 fe 1e", {"": 0}, id="ascii key of length zero"),
        pytest.param("10 01 02 c3 a9 1f", {"é": 1}, id="utf-8 key"),
        pytest.param("0d 02 10 01 00 1e 14 00", [{"": 0}, ""], id="empty key takes an index"),
        pytest.param("0d 02 12 01 6b 10 01 fe 00 04", ["k", {"k": None}], id="key pointer"),
        pytest.param("0d 02 12 01 61 15 00 00", ["a", "a"], id="two-byte pointer to index 0"),
        pytest.param("0d 02 12 01 61 16 00 00 00", ["a", "a"], id="three-byte pointer to index 0"),
        pytest.param("0d 02 12 01 61 17 00 00 00 00", ["a", "a"], id="four-byte pointer to 0"),
        pytest.param("0d 02 12 01 61 11 00", ["a", "a"], id="varint pointer to index 0"),
        pytest.param("0d 03 00 12 01 78 14 00", ["", "x", "x"], id="empty str takes no index"),
        pytest.param(
            "0d 03 12 00 0a 00 14 01", ["", "", ""], id="empty bodies of both str tags take indexes"
        ),
        pytest.param(
            "0d 05 12 01 61 12 01 62 12 01 63 12 01 64 14 03",
            ["a", "b", "c", "d", "d"],
            id="pointer to the fourth string",
        ),
    ],
)
def test_reads(hex_body, expected):
    assert_same(load(hex_body), expected)


def test_long_lengths_and_indexes():
    strings = [f"s{i}" for i in range(301)]
    items = dump_bytes(strings)[3:].removeprefix(bytes.fromhex("0d ff 2e ff"))
    key = "é" * 127 + "a"  # 255 bytes: the long Varint254 form
    got = load(
        "0d ff 34 ff"  # 307 items
        + items.hex()
        + "11 ff 2d ff"  # varint pointer to 300
        + "14 ff"  # one-byte pointer to 255
        + "15 01 2c"  # two-byte pointer to 300
        + "16 00 00 05"  # three-byte pointer to 5
        + "10 02 fe ff 2d ff 1f ff 01 ff"
        + key.encode().hex()
        + " 20"
        + "0f 01 11 ff ff 1e"  # a pointer as the key of a generic dict
    )
    assert got == [*strings, "s300", "s255", "s300", "s5", {"s300": 1, key: 2}, {"s255": 0}]
    assert got[301] is got[300] is got[303] is next(iter(got[305]))


def test_wide_pointers_reach_far_indexes():
    strings = [f"s{i}" for i in range(65537)]
    items = dump_bytes(strings)[3:].removeprefix(bytes.fromhex("0d ff 02 01 01 ff"))
    pointers = bytes.fromhex("15 ff ff 16 01 00 00 17 00 01 00 00 11 ff 01 01 01 ff")
    got = load_bytes(HEADER + bytes.fromhex("0d ff 06 01 01 ff") + items + pointers)
    assert got[65537:] == ["s65535", "s65536", "s65536", "s65536"]
    assert got[65538] is got[65539] is got[65540] is got[65536]


@pytest.mark.parametrize(
    ("hex_body", "use_tuples", "expected"),
    [
        pytest.param("05", True, (), id="empty list as the empty tuple"),
        pytest.param("0d 00", True, (), id="count zero as the empty tuple"),
        pytest.param("0d 01 0d 01 1f", True, ((1,),), id="nested tuples"),
        pytest.param("0f 01 05 1f", True, {(): 1}, id="tuple key becomes hashable"),
        pytest.param("0f 01 0d 01 1f 20", True, {(1,): 2}, id="non-empty tuple key"),
        pytest.param("10 01 01 fe 0d 01 05", True, {"": ((),)}, id="tuples inside a dict"),
    ],
)
def test_reads_with_tuples(hex_body, use_tuples, expected):
    assert_same(load(hex_body, use_tuples=use_tuples), expected)


def test_negative_zero_keeps_its_sign():
    assert math.copysign(1.0, load("09 80 00 00 00 00 00 00 00")) == -1.0


def test_nan_keeps_its_payload():
    value = load("09 7f f0 00 00 00 00 00 01")
    assert math.isnan(value)
    assert dump_bytes(value)[3:] == bytes.fromhex("09 7f f0 00 00 00 00 00 01")


def test_repeated_strings_are_one_object():
    items = load("0d 03 12 02 61 62 14 00 0a 02 c3 a9")
    assert items[0] is items[1]
    ((key, value),) = load("10 01 02 fe 61 14 00").items()
    assert key is value
    first, mapping = load("0d 02 0a 02 c3 a9 10 01 fe 00 1e")
    assert next(iter(mapping)) is first


def test_empty_values_are_the_shared_singletons():
    assert load("00") is str()
    assert load("10 01 00 1e").popitem()[0] is str()
    assert load("01") is bytes()
    assert load("05", use_tuples=True) is tuple()
    assert load("0d 00", use_tuples=True) is tuple()
    first, second = load("0d 02 05 05")
    assert first == second == [] and first is not second


@pytest.mark.parametrize(
    "hex_body",
    [
        pytest.param("", id="nothing after the header"),
        pytest.param("07", id="integer without magnitude"),
        pytest.param("08 ff", id="long magnitude without digits or end"),
        pytest.param("07 ff 01 02 03 04 05 06 07", id="seven digits without terminator"),
        pytest.param("07 ff 01 02 03 04 05 06 07 08 09", id="nine digits without terminator"),
        pytest.param("09 3f f0 00 00 00 00 00", id="float of seven bytes"),
        pytest.param("0b", id="bytes without length"),
        pytest.param("0b 05 61 62", id="bytes shorter than their length"),
        pytest.param("0b ff 01", id="bytes length without terminator"),
        pytest.param("0b " + VARINT_2_64_PLUS_1 + " 61", id="bytes length past 64 bits"),
        pytest.param("12", id="ascii str without length"),
        pytest.param("12 03 61 62", id="ascii str shorter than its length"),
        pytest.param("12 " + VARINT_2_64_PLUS_1 + " 61", id="ascii str length past 64 bits"),
        pytest.param("0a 02 c3", id="utf-8 str shorter than its length"),
        pytest.param("0a " + VARINT_2_64_PLUS_1 + " 61", id="utf-8 str length past 64 bits"),
        pytest.param("0d", id="list without count"),
        pytest.param("0d 02 1f", id="list with a missing item"),
        pytest.param("0d 03 1f 1f", id="list count beyond the bytes left"),
        pytest.param("0d ff fe fe fe fe fe fe fe fe ff", id="list count beyond any size"),
        pytest.param("0d " + VARINT_2_64_PLUS_1 + " 1f", id="list count past 64 bits"),
        pytest.param("0d ff" + " fe" * 12 + " ff", id="list count of twelve digits"),
        pytest.param("0f 01 1f", id="dict with a missing item"),
        pytest.param("0f 02 1f 1f 1f", id="dict with a missing pair"),
        pytest.param("0f ff fe fe fe fe fe fe fe fe ff", id="dict count beyond any size"),
        pytest.param("10 ff fe fe fe fe fe fe fe fe ff", id="str-key dict count beyond any size"),
        pytest.param("10 " + VARINT_2_64_PLUS_1 + " 00 1e", id="str-key dict count past 64 bits"),
        pytest.param("10 01", id="str-key dict without its key"),
        pytest.param("10 01 02 fe", id="key shorter than its length"),
        pytest.param("10 01 ff 01", id="key length without terminator"),
        pytest.param("10 01 " + VARINT254_2_64_PLUS_1 + " 61 1e", id="key length past 64 bits"),
        pytest.param("10 01 fe", id="key pointer without index"),
        pytest.param("10 01 fe ff 01", id="key pointer index without terminator"),
        pytest.param("10 01 01 fe", id="key without its item"),
        pytest.param("11", id="pointer without index"),
        pytest.param("11 ff 01", id="pointer index without terminator"),
        pytest.param("14", id="one-byte pointer without index"),
        pytest.param("15 00", id="two-byte pointer with one byte"),
        pytest.param("16 00 00", id="three-byte pointer with two bytes"),
        pytest.param("17 00 00 00", id="four-byte pointer with three bytes"),
        pytest.param("18 1f", id="custom value without payload"),
    ],
)
def test_truncated_or_oversized_input(hex_body):
    with pytest.raises(DeserializationError) as info:
        load(hex_body)
    assert str(info.value) == END


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(b"", id="empty input"),
        pytest.param(b"<o", id="part of a header"),
        pytest.param(HEADER, id="header alone"),
    ],
)
def test_inputs_without_a_value(data):
    with pytest.raises(DeserializationError, match=f"^{END}$"):
        load_bytes(data)


@pytest.mark.parametrize(
    "hex_body",
    [
        pytest.param("14 00", id="pointer with no strings read"),
        pytest.param("0d 04 12 01 61 12 01 62 12 01 63 14 03", id="pointer one past the last"),
        pytest.param("0d 02 12 01 61 17 ff ff ff ff", id="four-byte pointer far past the end"),
        pytest.param("0d 02 12 01 61 11 05", id="varint pointer past the end"),
        pytest.param("0d 02 12 01 61 11 " + VARINT_2_64, id="varint pointer past 64 bits"),
        pytest.param("0d 02 00 14 00", id="empty str is not an entry"),
        pytest.param("10 01 fe 00 04", id="key pointer with no strings read"),
        pytest.param(
            "0d 02 12 01 6b 10 01 fe " + VARINT_2_64 + " 04", id="key pointer past 64 bits"
        ),
        pytest.param("0a 01 ff", id="utf-8 str with an invalid byte"),
        pytest.param("0a 01 80", id="utf-8 str starting with a continuation byte"),
        pytest.param("0a 02 c3 28", id="utf-8 str with a broken sequence"),
        pytest.param("0a 03 ed a0 80", id="utf-8 str holding a surrogate"),
        pytest.param("0a 02 c0 80", id="overlong utf-8"),
        pytest.param("10 01 01 ff 1e", id="utf-8 key with an invalid byte"),
        pytest.param("10 01 02 c3 28 1e", id="utf-8 key with a broken sequence"),
        pytest.param("12 01 80", id="ascii str holding 0x80"),
        pytest.param("12 02 61 e9", id="ascii str holding a latin-1 byte"),
        pytest.param("12 09 61 62 63 64 65 66 67 68 ff", id="ascii str with a high byte at nine"),
        pytest.param("12 10 c3" + " 61" * 15, id="ascii str with a high byte first of sixteen"),
        pytest.param("10 01 02 fe 80 1e", id="ascii key holding 0x80"),
        pytest.param("10 01 0a fe" + " 61" * 8 + " e9 1e", id="ascii key with a high byte at nine"),
    ],
)
def test_corrupted_input(hex_body):
    with pytest.raises(DeserializationError) as info:
        load(hex_body)
    assert str(info.value) == CORRUPTED


@pytest.mark.parametrize(
    ("hex_body", "type_name"),
    [
        pytest.param("0f 01 05 1f", "list", id="empty list key"),
        pytest.param("0f 01 0d 01 1f 1f", "list", id="list key"),
        pytest.param("0f 01 06 1f", "dict", id="dict key"),
        pytest.param("0f 02 1f 1f 10 01 00 1e 1f", "dict", id="str-key dict as second key"),
    ],
)
def test_unhashable_keys(hex_body, type_name):
    with pytest.raises(DeserializationError) as info:
        load(hex_body)
    assert str(info.value) == f"Invalid type for a key: <class '{type_name}'>"


@pytest.mark.parametrize(
    ("value", "position"),
    [
        pytest.param(0, 4, id="after a one-byte value"),
        pytest.param([1, "ab"], 10, id="after a list"),
        pytest.param({"k": b"xyz"}, 13, id="after a dict"),
    ],
)
def test_extra_data_names_its_position(value, position):
    encoded = dump_bytes(value)
    assert len(encoded) == position
    with pytest.raises(DeserializationError) as info:
        load_bytes(encoded + b"\x00\x1e")
    assert str(info.value) == (
        f"Unexpected extra data, from position {position}. "
        "If you want to ignore it use the flag `ignore_extra_data`"
    )
    assert load_bytes(encoded + b"\x00\x1e", ignore_extra_data=True) == value


def test_header_bytes_are_not_read():
    encoded = dump_bytes([1, "a"])
    for header in (b"\x00\x00\x00", b"\xff\xff\xff", b"abc"):
        assert load_bytes(header + encoded[3:]) == [1, "a"]


class MyBytes(bytes):
    pass


class MyByteArray(bytearray):
    pass


VALUE = {"name": "é", "list": [1, -(2**70), 1.5, b"x", None, True], "twice": "é"}
ENCODED = dump_bytes(VALUE)


class WithBuffer:
    def __init__(self, data):
        self.data = data

    def __buffer__(self, flags):
        return memoryview(self.data)


def _mmap_of(data):
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(bytes, id="bytes"),
        pytest.param(MyBytes, id="bytes subclass"),
        pytest.param(bytearray, id="bytearray"),
        pytest.param(MyByteArray, id="bytearray subclass"),
        pytest.param(memoryview, id="memoryview"),
        pytest.param(lambda d: memoryview(b"junk" + d + b"tail")[4:-4], id="memoryview slice"),
        pytest.param(lambda d: memoryview(bytearray(d)).toreadonly(), id="read-only memoryview"),
        pytest.param(lambda d: array.array("B", d), id="array of bytes"),
        pytest.param(_mmap_of, id="mmap"),
        pytest.param(WithBuffer, id="class with a buffer method"),
    ],
)
def test_every_contiguous_buffer_is_accepted(make):
    good, bad = make(ENCODED), make(ENCODED[:-1])
    assert load_bytes(good) == VALUE
    with pytest.raises(DeserializationError):
        load_bytes(bad)
    # The export is released after the call, failed or not: the object may be resized or closed.
    for data in (good, bad):
        if isinstance(data, bytearray):
            data.append(0)
        elif isinstance(data, mmap.mmap):
            data.close()


class NotABuffer:
    pass


@pytest.mark.parametrize(
    ("value", "type_name"),
    [
        pytest.param(ENCODED.decode("latin-1"), "str", id="str"),
        pytest.param(3, "int", id="int"),
        pytest.param(None, "NoneType", id="None"),
        pytest.param(list(ENCODED), "list", id="list of ints"),
        pytest.param(NotABuffer(), "NotABuffer", id="user object"),
    ],
)
def test_non_buffers_are_refused_with_a_type_error(value, type_name):
    with pytest.raises(TypeError) as info:
        load_bytes(value)
    assert str(info.value) == (
        f"load_bytes() argument 'buffer' must be a bytes-like object, not '{type_name}'"
    )


def test_input_cannot_be_resized_while_it_is_read():
    data = bytearray(dump_bytes([1, None]))
    data[-1:] = bytes.fromhex("18 1e 04")  # the item None becomes a custom value
    attempts = []

    def reader(payload):
        try:
            data.extend(b"\x00" * 4096)
        except BufferError as error:
            attempts.append(error)
        return payload

    assert load_bytes(data, custom_types={0: reader}) == [1, None]
    assert len(attempts) == 1
    data.extend(b"\x00")  # released after the call


def _decodes_or_refuses(data):
    try:
        load_bytes(data)
    except DeserializationError:
        pass
    except TypeError as error:
        assert str(error) == "Unexpected consistent list type"


@settings(deadline=None)  # speed is for the benchmarks, not the tests
@given(st.binary(max_size=80))
def test_arbitrary_bytes_decode_or_are_refused(data):
    _decodes_or_refuses(HEADER + data)


@settings(deadline=None)
@given(
    st.recursive(
        st.one_of(
            st.integers(), st.text(max_size=5), st.binary(max_size=5), st.floats(), st.none()
        ),
        lambda children: st.one_of(
            st.lists(children, max_size=4),
            st.dictionaries(st.text(max_size=3), children, max_size=4),
        ),
        max_leaves=12,
    ),
    st.data(),
)
def test_damaged_encodings_decode_or_are_refused(value, data):
    encoded = bytearray(dump_bytes(value))
    for _ in range(data.draw(st.integers(1, 3))):
        encoded[data.draw(st.integers(3, len(encoded) - 1))] = data.draw(st.integers(0, 255))
    _decodes_or_refuses(bytes(encoded))
