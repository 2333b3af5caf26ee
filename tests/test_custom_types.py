"""Custom types: registered user types written as tag 24 (identifier, then the converter's
result) and read back through the reader's callables, found by Python hash and equality."""

import datetime
import enum
import sys

import pytest

from pytolve import CustomType, DeserializationError, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
# A Point registered as "point" whose converter gives (1, 2), then the same again.
POINT = "18 12 05 70 6f 69 6e 74 0d 02 1f 20"
POINT_AGAIN = "18 14 00 0d 02 1f 20"


def body(value, **options):
    return dump_bytes(value, **options)[3:]


def load(hex_body, **options):
    return load_bytes(HEADER + bytes.fromhex(hex_body), **options)


def unknown(text, type_text):
    return (
        "unknown custom type. please provide the correct mapping when deserializing. "
        f"identifier: `{text}` (type: `{type_text}`)"
    )


class Point:
    def __init__(self, x=1, y=2):
        self.x, self.y = x, y


class Base:
    pass


class Sub(Base):
    pass


class Number(int):
    pass


class Colour(enum.IntEnum):
    RED = 1


def as_pair(point):
    return (point.x, point.y)


POINTS = {Point: CustomType("point", as_pair)}


@pytest.mark.parametrize(
    ("value", "types", "expected"),
    [
        (Point(), POINTS, POINT),
        ([Point(), Point()], POINTS, f"0d 02 {POINT} {POINT_AGAIN}"),
        (["point", Point()], POINTS, f"0d 02 12 05 70 6f 69 6e 74 {POINT_AGAIN}"),
        (Point(), {Point: CustomType(7, as_pair)}, "18 25 0d 02 1f 20"),
        (Point(), {Point: CustomType(None, as_pair)}, "18 04 0d 02 1f 20"),
        (
            Point(),
            {Point: CustomType("point", lambda p: "point")},
            "18 12 05 70 6f 69 6e 74 14 00",
        ),
        ({Point(): 1}, POINTS, f"0f 01 {POINT} 1f"),
        (Number(5), {Number: CustomType("n", int)}, "18 12 01 6e 23"),
        (Colour.RED, {Colour: CustomType("c", int)}, "18 12 01 63 1f"),
        (
            Sub(),
            {Base: CustomType("b", lambda v: None, include_subclasses=True)},
            "18 12 01 62 04",
        ),
        (
            Base(),
            {Base: CustomType("b", lambda v: None, include_subclasses=1)},
            "18 12 01 62 04",
        ),
    ],
    ids=[
        "an identifier then the converter's result",
        "a repeated str identifier is a pointer",
        "an identifier equal to an earlier str is a pointer",
        "an int identifier",
        "a None identifier",
        "a str payload points to the equal identifier",
        "a custom value as a dict key",
        "an int subclass uses its registration",
        "an IntEnum member uses its registration",
        "include_subclasses True takes in a subclass",
        "include_subclasses 1 still matches the type itself",
    ],
)
def test_registered_values_are_written_as_tag_24(value, types, expected):
    assert body(value, custom_types=types) == bytes.fromhex(expected)


@pytest.mark.parametrize(
    ("include_subclasses", "matches"),
    [(True, True), (False, False), (1, False), ("yes", False)],
    ids=[
        "True takes in subclasses",
        "False leaves them out",
        "1 is not True",
        "a true str is not True",
    ],
)
def test_include_subclasses_must_be_the_true_object(include_subclasses, matches):
    types = {Base: CustomType("b", lambda v: 0, include_subclasses=include_subclasses)}
    if matches:
        assert body(Sub(), custom_types=types) == bytes.fromhex("18 12 01 62 1e")
    else:
        with pytest.raises(SerializationError, match="^Unexpected type: <class '.*Sub'>$"):
            dump_bytes(Sub(), custom_types=types)


@pytest.mark.parametrize(
    "value",
    [1, "s", {"a": 1}, [1, 2], (1,), 1.5, b"b", None, True],
    ids=["int", "str", "dict", "list", "tuple", "float", "bytes", "None", "bool"],
)
def test_built_in_kinds_never_use_a_registration(value):
    def refuse(_):
        raise AssertionError("a built-in kind reached a converter")

    types = {
        t: CustomType("x", refuse, include_subclasses=True)
        for t in (int, str, dict, list, tuple, float, bytes, type(None), bool, object)
    }
    assert dump_bytes(value, custom_types=types) == dump_bytes(value)


def test_an_int_registration_for_subclasses_takes_an_int_subclass_but_not_bool():
    types = {int: CustomType("i", lambda v: "sub", include_subclasses=True)}
    assert body([True, Number(3)], custom_types=types) == bytes.fromhex(
        "0d 02 02 18 12 01 69 12 03 73 75 62"
    )


@pytest.mark.parametrize(
    ("written", "key"),
    [(1, 1), (1.0, 1), (True, 1), (1, True), (1, 1.0), (True, 1.0)],
    ids=[
        "1 finds 1",
        "1.0 finds 1",
        "True finds 1",
        "1 finds True",
        "1 finds 1.0",
        "True finds 1.0",
    ],
)
def test_equal_identifiers_find_one_callable(written, key):
    encoded = dump_bytes(Point(), custom_types={Point: CustomType(written, as_pair)})
    assert load_bytes(encoded, custom_types={key: tuple}) == (1, 2)


@pytest.mark.parametrize(
    ("data", "options", "expected"),
    [
        (POINT, {"custom_types": {"point": lambda p: ("got", p)}}, ("got", [1, 2])),
        (POINT, {"custom_types": {"point": lambda p: p}, "use_tuples": True}, (1, 2)),
        (POINT, {"custom_types": {"point": tuple}}, (1, 2)),
        (f"0d 02 {POINT} {POINT_AGAIN}", {"custom_types": {"point": sum}}, [3, 3]),
        (
            f"0f 01 {POINT} 1f",
            {"custom_types": {"point": tuple}},
            {(1, 2): 1},
        ),
    ],
    ids=[
        "the callable gets the decoded payload",
        "the payload is a tuple with use_tuples",
        "a class serves as the callable",
        "a pointer identifier finds the callable",
        "a custom value read as a dict key",
    ],
)
def test_registered_values_read_through_their_callable(data, options, expected):
    assert load(data, **options) == expected


class Unprintable:
    def __hash__(self):
        return 0

    def __str__(self):
        raise RuntimeError("no text")


class EqualityRaises:
    def __hash__(self):
        return hash(1)

    def __eq__(self, other):
        raise RuntimeError("no equality")


@pytest.mark.parametrize(
    ("data", "options", "message"),
    [
        (POINT, {}, unknown("point", "<class 'str'>")),
        (POINT, {"custom_types": {}}, unknown("point", "<class 'str'>")),
        (POINT, {"custom_types": {"other": tuple}}, unknown("point", "<class 'str'>")),
        ("18 25 04", {"custom_types": {"7": tuple}}, unknown("7", "<class 'int'>")),
        ("18 0a 02 c3 a9 04", {}, unknown("é", "<class 'str'>")),
        (
            "18 0d 01 1f 04",
            {"custom_types": {1: tuple}},
            unknown("[1]", "<class 'list'>"),
        ),
        (
            "18 1f 04",
            {"custom_types": {EqualityRaises(): tuple}},
            unknown("1", "<class 'int'>"),
        ),
        (
            "18 18 12 01 75 04 04",
            {"custom_types": {"u": lambda _: Unprintable()}},
            unknown(f"<class '{__name__}.Unprintable'>", f"<class '{__name__}.Unprintable'>"),
        ),
    ],
    ids=[
        "no custom_types at all",
        "an empty dict",
        "a dict without the identifier",
        "the int 7 is not the str '7'",
        "a non-ASCII identifier",
        "an unhashable identifier finds nothing",
        "an equality that raises counts as not equal",
        "an identifier whose str() raises is named by its type",
    ],
)
def test_an_identifier_without_a_callable_is_named_in_the_error(data, options, message):
    with pytest.raises(DeserializationError) as caught:
        load(data, **options)
    assert str(caught.value) == message


def test_an_identifier_too_long_to_print_is_named_by_its_type():
    big = 10**5000
    encoded = dump_bytes(Point(), custom_types={Point: CustomType(big, as_pair)})
    # str() refuses ints this long under the interpreter's default limit.
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(4300)
    try:
        with pytest.raises(DeserializationError) as caught:
            load_bytes(encoded)
    finally:
        sys.set_int_max_str_digits(limit)
    assert str(caught.value) == unknown("<class 'int'>", "<class 'int'>")
    assert load_bytes(encoded, custom_types={big: tuple}) == (1, 2)


def raise_value_error(_):
    raise ValueError("no")


@pytest.mark.parametrize(
    ("types", "message"),
    [
        ({Point: CustomType("p", raise_value_error)}, "Failed to serialize custom type"),
        ({Point: CustomType("p", lambda p: object())}, "Unexpected type: <class 'object'>"),
        ({Point: CustomType(object(), raise_value_error)}, "Unexpected type: <class 'object'>"),
        ({Point: CustomType("p", lambda p: p)}, None),
    ],
    ids=[
        "the converter raises",
        "the converter returns an unsupported value",
        "the identifier is unsupported, before the converter runs",
        "the converter returns its own type forever",
    ],
)
def test_writing_failures(types, message):
    with pytest.raises((SerializationError, RecursionError)) as caught:
        dump_bytes([1, Point()], custom_types=types)
    if message is not None:
        assert caught.type is SerializationError and str(caught.value) == message


def test_a_reader_callable_that_raises():
    with pytest.raises(DeserializationError) as caught:
        load(POINT, custom_types={"point": raise_value_error})
    assert str(caught.value) == "Failed to deserialize custom type"


class Celsius:
    def __init__(self, degrees):
        self.degrees = degrees


class Kelvin:
    def __init__(self, degrees):
        self.degrees = degrees


class Tag:
    pass


def test_custom_values_nest_in_payloads_and_identifiers():
    writer = {
        Celsius: CustomType("c", lambda c: Kelvin(c.degrees + 273)),
        Kelvin: CustomType("k", lambda k: [k.degrees, Point()]),
        Point: CustomType(Tag(), as_pair),
        Tag: CustomType("t", lambda t: "point"),
    }
    encoded = dump_bytes([Celsius(1), Celsius(2)], custom_types=writer)
    assert encoded[3:] == bytes.fromhex(
        "0d 02 "
        "18 12 01 63 18 12 01 6b 0d 02 07 ff 13 ff 18 18 12 01 74 12 05 70 6f 69 6e 74 0d 02 1f 20 "
        "18 14 00 18 14 01 0d 02 07 ff 14 ff 18 18 14 02 14 03 0d 02 1f 20"
    )
    reader = {
        "c": lambda kelvin: ("C", kelvin),
        "k": lambda payload: ("K", *payload),
        "t": lambda text: ("T", text),
        ("T", "point"): lambda pair: ("P", *pair),
    }
    assert load_bytes(encoded, custom_types=reader) == [
        ("C", ("K", 274, ("P", 1, 2))),
        ("C", ("K", 275, ("P", 1, 2))),
    ]


def test_a_converter_and_a_reader_may_call_the_codec_again():
    class Packed:
        def __init__(self, items):
            self.items = items

    writer = {Packed: CustomType("packed", lambda p: dump_bytes(p.items, custom_types=POINTS))}
    encoded = dump_bytes(["packed", Packed(["packed", Point()])], custom_types=writer)
    # The inner call starts its own string table, so "packed" is written in full again.
    assert encoded[3:] == bytes.fromhex(
        "0d 02 12 06 70 61 63 6b 65 64 18 14 00 0b 19 3c 6f 3e "
        "0d 02 12 06 70 61 63 6b 65 64 18 12 05 70 6f 69 6e 74 0d 02 1f 20"
    )
    reader = {
        "packed": lambda raw: load_bytes(raw, custom_types={"point": tuple}),
    }
    assert load_bytes(encoded, custom_types=reader) == ["packed", ["packed", (1, 2)]]


def test_converters_that_change_the_custom_types_dicts_do_not_affect_the_call():
    record = CustomType("point", as_pair)
    writer = {Point: record}

    def convert(point):
        writer.clear()
        writer[Point] = CustomType("other", as_pair)
        record.identifier = "changed"
        record.converter = raise_value_error
        return as_pair(point)

    record.converter = convert
    encoded = dump_bytes([Point(), Point()], custom_types=writer)
    assert encoded[3:] == bytes.fromhex(f"0d 02 {POINT} {POINT_AGAIN}")

    reader = {}

    def read(payload):
        reader.clear()
        return tuple(payload)

    reader["point"] = read
    assert load_bytes(encoded, custom_types=reader) == [(1, 2), (1, 2)]


class Offset(datetime.tzinfo):
    def utcoffset(self, dt):
        raise ValueError("no")


@pytest.mark.parametrize(
    "call",
    [
        lambda: dump_bytes(Point(), custom_types={Point: CustomType("p", raise_value_error)}),
        lambda: load(POINT, custom_types={"point": raise_value_error}),
        lambda: dump_bytes(datetime.datetime(2024, 1, 2, tzinfo=Offset()), serialize_dates=True),
    ],
    ids=["a converter", "a reader callable", "a failing isoformat"],
)
def test_the_users_own_exception_is_kept_as_the_cause(call):
    with pytest.raises((SerializationError, DeserializationError)) as caught:
        call()
    assert isinstance(caught.value.__cause__, ValueError)
    assert str(caught.value.__cause__) == "no"
