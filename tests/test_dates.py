"""Datetimes written as their ISO text with serialize_dates, sharing the pointer table with
every other string, and how they meet custom types."""

import datetime as dt

import pytest

from pytolve import CustomType, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
MOMENT = dt.datetime(2024, 1, 2, 3, 4, 5)
TEXT = "2024-01-02T03:04:05"


def body(value, **options):
    return dump_bytes(value, **options)[3:]


def ascii_str(text):
    """The hex of a new ASCII string: tag 18, length, text."""
    return f"12 {len(text):02x} " + text.encode().hex(" ")


DATE = ascii_str(TEXT)


def fixed(**offset):
    return dt.timezone(dt.timedelta(**offset))


class Shifted(dt.datetime):
    def isoformat(self, *args, **kwargs):
        return "not the standard text"

    def __str__(self):
        return "not the standard text"


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (MOMENT, TEXT),
        (MOMENT.replace(microsecond=7), TEXT + ".000007"),
        (MOMENT.replace(tzinfo=dt.UTC), TEXT + "+00:00"),
        (MOMENT.replace(tzinfo=fixed(hours=5, minutes=30)), TEXT + "+05:30"),
        (MOMENT.replace(tzinfo=fixed(hours=-3)), TEXT + "-03:00"),
        (MOMENT.replace(tzinfo=fixed(hours=1, seconds=30)), TEXT + "+01:00:30"),
        (MOMENT.replace(tzinfo=fixed(seconds=1, microseconds=5)), TEXT + "+00:00:01.000005"),
        (Shifted(2024, 1, 2, 3, 4, 5), TEXT),
        (dt.datetime(1, 1, 1), "0001-01-01T00:00:00"),
    ],
    ids=[
        "a naive datetime",
        "microseconds take six digits",
        "UTC is written as +00:00",
        "a half-hour offset",
        "a negative offset",
        "an offset with seconds",
        "an offset with microseconds",
        "a subclass overriding isoformat gets the standard text",
        "year one keeps four digits",
    ],
)
def test_datetimes_are_written_as_iso_text(value, text):
    assert body(value, serialize_dates=True) == bytes.fromhex(ascii_str(text))
    decoded = load_bytes(dump_bytes(value, serialize_dates=True))
    assert type(decoded) is str and decoded == text


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ([MOMENT, MOMENT], f"0d 02 {DATE} 14 00"),
        ([MOMENT, MOMENT.replace()], f"0d 02 {DATE} 14 00"),
        ([TEXT, MOMENT], f"0d 02 {DATE} 14 00"),
        ([MOMENT, TEXT], f"0d 02 {DATE} 14 00"),
        ({TEXT: MOMENT}, f"10 01 14 fe {TEXT.encode().hex(' ')} 14 00"),
        ([MOMENT, {TEXT: 1}], f"0d 02 {DATE} 10 01 fe 00 1f"),
        ([{"at": MOMENT}, {"at": TEXT}], f"13 02 01 {ascii_str('at')} {DATE} 14 01"),
    ],
    ids=[
        "a repeated datetime is a pointer",
        "an equal datetime object is a pointer",
        "a datetime equal to an earlier str points to it",
        "a str equal to an earlier datetime points to it",
        "a datetime value points to its equal key",
        "a key points to an earlier datetime",
        "dates share the table inside a structured list",
    ],
)
def test_dates_share_the_pointer_table_with_strings(value, expected):
    assert body(value, serialize_dates=True) == bytes.fromhex(expected)


def as_custom(value):
    return [value.year, value.month]


DATETIME_AS_CUSTOM = {dt.datetime: CustomType("dt", as_custom)}
DATETIME_AND_SUBCLASSES = {dt.datetime: CustomType("dt", as_custom, include_subclasses=True)}
CUSTOM_BODY = f"18 {ascii_str('dt')} 0d 02 07 ff ef 06 ff 1f"


@pytest.mark.parametrize(
    ("value", "options", "expected"),
    [
        (MOMENT, {"serialize_dates": True, "custom_types": DATETIME_AS_CUSTOM}, DATE),
        (
            Shifted(2024, 1, 2, 3, 4, 5),
            {"serialize_dates": True, "custom_types": DATETIME_AND_SUBCLASSES},
            DATE,
        ),
        (MOMENT, {"custom_types": DATETIME_AS_CUSTOM}, CUSTOM_BODY),
        (MOMENT, {"serialize_dates": False, "custom_types": DATETIME_AS_CUSTOM}, CUSTOM_BODY),
        (Shifted(2024, 1, 2), {"custom_types": DATETIME_AND_SUBCLASSES}, CUSTOM_BODY),
        (
            dt.date(2024, 1, 2),
            {"serialize_dates": True, "custom_types": {dt.date: CustomType("dt", as_custom)}},
            CUSTOM_BODY,
        ),
    ],
    ids=[
        "with dates on a datetime registration is ignored",
        "with dates on a registration for subclasses is ignored too",
        "with dates off by default the registration is used",
        "with dates off explicitly the registration is used",
        "with dates off a subclass goes through include_subclasses",
        "a date is never a datetime, so its registration is used",
    ],
)
def test_dates_and_custom_types_in_dispatch_order(value, options, expected):
    assert body(value, **options) == bytes.fromhex(expected)


@pytest.mark.parametrize(
    ("value", "options", "message"),
    [
        (MOMENT, {}, "Unexpected type: datetime, with flag serialize_dates disabled"),
        (Shifted(2024, 1, 2), {}, "Unexpected type: datetime, with flag serialize_dates disabled"),
        (
            MOMENT,
            {"custom_types": {dt.date: CustomType("d", as_custom)}},
            "Unexpected type: datetime, with flag serialize_dates disabled",
        ),
        (
            dt.date(2024, 1, 2),
            {"serialize_dates": True},
            "Unexpected type: <class 'datetime.date'>",
        ),
        (dt.time(3, 4), {"serialize_dates": True}, "Unexpected type: <class 'datetime.time'>"),
        (
            dt.timedelta(1),
            {"serialize_dates": True},
            "Unexpected type: <class 'datetime.timedelta'>",
        ),
    ],
    ids=[
        "a datetime with dates off",
        "a datetime subclass with dates off",
        "a datetime with dates off and only date registered",
        "a date is not a datetime",
        "a time is not a datetime",
        "a timedelta is not a datetime",
    ],
)
def test_values_that_are_not_written_as_dates(value, options, message):
    with pytest.raises(SerializationError) as caught:
        dump_bytes(value, **options)
    assert str(caught.value) == message


class BrokenOffset(dt.tzinfo):
    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, when):
        if isinstance(self.offset, Exception):
            raise self.offset
        return self.offset

    def dst(self, when):
        return None


@pytest.mark.parametrize(
    "offset",
    [ZeroDivisionError("boom"), dt.timedelta(hours=24), "+01:00"],
    ids=["utcoffset raises", "an offset of a whole day", "an offset that is no timedelta"],
)
def test_a_failing_isoformat_is_a_serialization_error(offset):
    value = MOMENT.replace(tzinfo=BrokenOffset(offset))
    with pytest.raises(SerializationError) as caught:
        dump_bytes({"at": value}, serialize_dates=True)
    assert str(caught.value) == "Failed to serialize date"


def test_a_tzinfo_returning_no_offset_gives_naive_text():
    value = MOMENT.replace(tzinfo=BrokenOffset(None))
    assert body(value, serialize_dates=True) == bytes.fromhex(DATE)


def test_a_tzinfo_that_empties_the_list_being_written_fails_cleanly():
    class Emptying(dt.tzinfo):
        def utcoffset(self, when):
            values.clear()
            return dt.timedelta(0)

    values = [MOMENT.replace(tzinfo=Emptying()), object(), object()]
    with pytest.raises(SerializationError):
        dump_bytes(values, serialize_dates=True)


def test_a_tzinfo_may_encode_again_while_a_date_is_written():
    class Nested(dt.tzinfo):
        def utcoffset(self, when):
            assert load_bytes(dump_bytes([TEXT, TEXT])) == [TEXT, TEXT]
            return dt.timedelta(hours=1)

    value = [TEXT + "+01:00", MOMENT.replace(tzinfo=Nested())]
    assert body(value, serialize_dates=True) == bytes.fromhex(
        f"0d 02 {ascii_str(TEXT + '+01:00')} 14 00"
    )
